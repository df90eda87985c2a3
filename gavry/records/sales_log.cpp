// The sales log: one line a sale, appended.
#include "gavry/records/sales_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gavry/shell/options.h"
#include "gavry/shell/text.h"

namespace {

constexpr std::size_t RECORD_MAX = 1000;
constexpr std::size_t HEAD_MAX = 512;   // date, time and their commas
constexpr const char* LINE_HEAD_FORMAT = "%s,%-5.5s,";
constexpr const char* LINE_END = "\r\n";
constexpr const char* CANNOT_OPEN = "Cannot open logfile for GAVRY";

char log_record_buffer[RECORD_MAX + 1];
char log_line_buffer[HEAD_MAX + RECORD_MAX + 3];

// Builds the whole line, "DATE,TIME ,RECORD\r\n", and gives its length.
std::size_t build_line() {
    const char* time_text = text_or_empty(host_time_text());
    const char* date_text = text_or_empty(host_date_text());
    int head = std::snprintf(log_line_buffer, HEAD_MAX, LINE_HEAD_FORMAT, date_text, time_text);
    std::size_t length = head < 0 ? 0 : static_cast<std::size_t>(head);
    if (length > HEAD_MAX - 1) length = HEAD_MAX - 1;
    const std::size_t record = std::strlen(log_record_buffer);
    std::memcpy(log_line_buffer + length, log_record_buffer, record);
    length += record;
    std::memcpy(log_line_buffer + length, LINE_END, 2);
    length += 2;
    log_line_buffer[length] = '\0';
    return length;
}

}  // namespace

void log_sale(const char* format, ...) {
    if (!options.log_sale) return;

    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(log_record_buffer, sizeof log_record_buffer, format, arguments);   // cut at 1000
    va_end(arguments);
    const std::size_t length = build_line();

    std::FILE* file = std::fopen(text_or_empty(options.log_file), "at");
    if (file == nullptr) {
        // The record would be lost with the server: show it before stopping.
        log_line_buffer[length - 2] = '\0';
        host_console_status("Gavelry sales log not written", "%s", log_line_buffer);
        host_fatal(CANNOT_OPEN);
    }
    // One write, so that the line reaches the file whole.
    std::fwrite(log_line_buffer, 1, length, file);
    std::fflush(file);
    std::fclose(file);
}

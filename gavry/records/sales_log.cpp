// The sales log: one line a sale, appended whole and on disk before the sale
// is announced.
#include "gavry/records/sales_log.h"

#include <stdio.h>   // fileno
#include <unistd.h>  // fsync: a line must survive a crash once the room hears "SOLD"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "gavry/shell/options.h"
#include "gavry/shell/text.h"

namespace {

constexpr std::size_t RECORD_MAX = 1000;
constexpr std::size_t HEAD_MAX = 512;  // date, time and their commas
constexpr const char* LINE_HEAD_FORMAT = "%s,%-5.5s,";
constexpr const char* LINE_END = "\r\n";
constexpr const char* CANNOT_OPEN = "Cannot open logfile for GAVRY";
constexpr const char* CANNOT_WRITE = "Cannot write logfile for GAVRY";
constexpr const char* NOT_WRITTEN_TITLE = "Gavelry sales log not written";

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

// The record would be lost with the server: it goes to the console, then the server stops.
[[noreturn]] void stop_unwritten(std::size_t length, const char* fatal_text) {
    log_line_buffer[length - 2] = '\0';
    host_console_status(NOT_WRITTEN_TITLE, "%s", log_line_buffer);
    host_fatal(fatal_text);
    std::abort();  // host_fatal does not return
}

}  // namespace

void log_sale(const char* format, ...) {
    if (!options.log_sale) return;

    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(log_record_buffer, sizeof log_record_buffer, format, arguments);  // cut at 1000
    va_end(arguments);
    const std::size_t length = build_line();

    const char* name = text_or_empty(options.log_file);
    std::FILE* file = std::fopen(name, "at");
    if (file == nullptr) stop_unwritten(length, CANNOT_OPEN);

    // A line goes in whole or not at all: after a failed or short write
    // (a full disk, a size limit) the file is cut back to where it ended.
    const long before = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1L;
    bool written = std::fwrite(log_line_buffer, 1, length, file) == length;
    written = std::fflush(file) == 0 && written;
    written = written && ::fsync(::fileno(file)) == 0;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        if (before >= 0) {
            std::error_code ignored;
            std::filesystem::resize_file(name, static_cast<std::uintmax_t>(before), ignored);
        }
        stop_unwritten(length, CANNOT_WRITE);
    }
}

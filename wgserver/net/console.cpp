// The live server's console: timestamped lines on standard error.
#include "wgserver/net/console.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "wgserver/text/ascii.h"
#include "wgserver/text/file_write.h"
#include "wgserver/text/terminal_safe.h"
#include "wgserver/text/time_text.h"

namespace wg::live {

namespace {

// Escape sequences and C1 controls go; the C0 controls left (line ends)
// show as \xHH, so that one console line stays one line.
void append_visible(std::string& out, std::string_view raw) {
    const std::string text = terminal_safe(raw);
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            append_hex_byte(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

void write_line(std::string_view title, std::string_view text) {
    std::string line = local_time_text(std::time(nullptr), "%Y-%m-%d %H:%M:%S ");
    if (!title.empty()) {
        append_visible(line, title);
        line += ": ";
    }
    append_visible(line, text);
    line += '\n';
    // One write(2) per line; a short write to a pipe is retried. A console
    // that cannot be written to loses the line and nothing else.
    write_all(STDERR_FILENO, line);
}

}  // namespace

void console_line(std::string_view text) { write_line({}, text); }

void console_line(std::string_view title, std::string_view text) { write_line(title, text); }

}  // namespace wg::live

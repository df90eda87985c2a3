// The live server's console: timestamped lines on standard error.
#include "wgserver/live/console.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace wg::live {

namespace {

// Control bytes become \x and two hex digits: a line feed in the text prints as \x0A, so it cannot
// start a second console line. Bytes from 0x80 up pass unchanged, which leaves UTF-8 readable. A
// backslash is not doubled, so a typed \x0A looks the same as an escaped one.
void append_visible(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
}

void write_line(std::string_view title, std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line(stamp, n);
    if (!title.empty()) {
        append_visible(line, title);
        line += ": ";
    }
    append_visible(line, text);
    line += '\n';
    // One write(2) per line; a short write to a pipe is retried.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        // A signal before anything was written repeats the call with the same p and left. Another
        // failure, or a zero, gives up the rest of the line.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace

void console_line(std::string_view text) { write_line({}, text); }

void console_line(std::string_view title, std::string_view text) { write_line(title, text); }

}  // namespace wg::live

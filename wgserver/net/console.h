// The live server's console: timestamped lines on standard error.
#pragma once

#include <string_view>

namespace wg::live {

// Writes "YYYY-MM-DD HH:MM:SS TEXT" and a line end to standard error in one
// write, so lines from the server never interleave mid-line. TEXT (it may
// carry what a user typed) goes through terminal_safe(), and the line ends
// left in it are shown as \xHH.
void console_line(std::string_view text);

// The same with a title, as host_console_status shows it: "TITLE: TEXT".
void console_line(std::string_view title, std::string_view text);

}  // namespace wg::live

// Writing files whole: every byte or a failure, and replacement by rename so
// that a reader sees the old file or the new one, never half of either.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wg {

// Writes all of `data` to `fd`, again after EINTR and short writes. False
// with errno set when a write fails (a write of no bytes counts as failing).
bool write_all(int fd, std::string_view data);

// fsync of a folder, so that a rename or a new entry in it survives a crash.
bool sync_directory(const std::filesystem::path& dir);

// Writes `data` to a temporary file (mode 0600) beside `target`, fsyncs it,
// renames it over `target` and fsyncs the folder. On failure nothing is left
// behind and `error` names the file and the cause.
bool replace_file(const std::filesystem::path& target, std::string_view data, std::string& error);

}  // namespace wg

// Module description files: "Key: value" lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wg {

// The value of the "Module Name:" line, blanks around it removed. On failure
// returns nothing with `error` set to "FILE: cannot open: reason" or
// "FILE: no Module Name: line".
std::optional<std::string> read_mdf_module_name(const std::filesystem::path& path, std::string& error);

// The same on a file's content: nothing when no line starts with "Module Name:".
std::optional<std::string> mdf_module_name_of(std::string_view content);

}  // namespace wg

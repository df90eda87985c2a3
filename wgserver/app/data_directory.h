// The live server's data directory, and the files it keeps there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wg::app {

// --dir as given (it must exist), else the state directory; either is filled
// from the default configuration when it is empty (on first start). `seeded`
// tells whether it was.
std::optional<std::filesystem::path> data_directory(const std::string& given,
                                                    const std::filesystem::path& default_config, bool& seeded,
                                                    std::string& error);

// What the live server needs in a data directory that is not there, as an
// error naming the directory and what it must hold; nothing when all is there.
// Asked before anything is written to it.
std::optional<std::string> missing_configuration(const std::filesystem::path& dir);

std::filesystem::path user_file(const std::filesystem::path& dir);
std::filesystem::path first_operator_secret_file(const std::filesystem::path& dir);

}  // namespace wg::app

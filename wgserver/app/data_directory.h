// The live server's data directory, and the files it keeps there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wg::app {

// --dir as given (it must exist), else the state directory, made from the
// default configuration on first start; `seeded` tells whether it was made.
std::optional<std::filesystem::path> data_directory(const std::string& given,
                                                    const std::filesystem::path& default_config, bool& seeded,
                                                    std::string& error);

std::filesystem::path user_file(const std::filesystem::path& dir);
std::filesystem::path first_operator_secret_file(const std::filesystem::path& dir);

}  // namespace wg::app

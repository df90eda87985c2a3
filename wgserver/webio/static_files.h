// The page's files: which request target names which file under the web root.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wg::web {

inline constexpr std::size_t MAX_STATIC_FILE = 4 * 1024 * 1024;

struct StaticFile {
    std::string body;
    const char* content_type;
};

enum class StaticError { BadTarget, NotFound, TooLarge };

// Looks up a request target ("/", "/app.js?v=2") under `root`. Only names of
// letters, digits, '.', '-' and '_' in segments that do not begin with '.'
// are served, and only files of a known type; the resolved path (symbolic
// links followed) must still lie under the root. "/" is "/index.html".
std::optional<StaticFile> load_static_file(const std::filesystem::path& root, std::string_view target,
                                           StaticError& error);

// The content type for a file name, or nullptr for a type that is not served.
const char* content_type_for(std::string_view name);

}  // namespace wg::web

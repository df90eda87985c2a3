// Module description files: the reader of the "Module Name:" line.
#include "wgserver/text/mdf.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace wg {

namespace {

// A description file is a few short lines; a bigger file is read only this far.
constexpr std::size_t MAX_MDF_SIZE = 1024 * 1024;
constexpr std::string_view NAME_KEY = "Module Name:";

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> mdf_module_name_of(std::string_view content) {
    std::size_t pos = 0;
    if (content.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // an editor's byte order mark
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        std::string_view line = content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? content.size() : end + 1;
        if (line.substr(0, NAME_KEY.size()) != NAME_KEY) continue;
        std::string_view value = line.substr(NAME_KEY.size());
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);  // CR LF line end
        value = trim_blanks(value);
        // The name goes on as a C text: it ends at a NUL byte.
        value = value.substr(0, value.find('\0'));
        return std::string(trim_blanks(value));
    }
    return std::nullopt;
}

std::optional<std::string> read_mdf_module_name(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) {
        error = path.string() + ": cannot open: " + std::strerror(in ? EISDIR : errno);
        return std::nullopt;
    }
    std::string content(MAX_MDF_SIZE, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = path.string() + ": cannot open: read error";
        return std::nullopt;
    }
    auto name = mdf_module_name_of(content);
    if (!name) {
        error = path.string() + ": no Module Name: line";
        return std::nullopt;
    }
    return name;
}

}  // namespace wg

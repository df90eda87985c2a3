// The page's files: which request target names which file under the web root.
#include "wgserver/webio/static_files.h"

#include <fstream>
#include <system_error>

namespace wg::web {

namespace {

// Spelled out as ASCII ranges, so the locale has no say. '%' is not among them: escapes are never
// decoded, and "/a%2Fb.css" is refused.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// "/a/b.css" -> "a/b.css", or nothing when any segment is not a plain name.
std::optional<std::string> relative_name(std::string_view target) {
    auto query = target.find_first_of("?#");
    if (query != std::string_view::npos) target = target.substr(0, query);
    if (target.empty() || target.front() != '/') return std::nullopt;
    if (target == "/") return std::string("index.html");
    target.remove_prefix(1);
    std::string name;
    std::size_t start = 0;
    // The <= makes a trailing slash count: for "a/" the second round starts at 2, which is the
    // size, finds an empty segment and refuses the name.
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        std::string_view segment = target.substr(start, end - start);
        // An empty segment comes from a doubled slash; the leading dot rules out "." and ".." as
        // well as hidden files.
        if (segment.empty() || segment.front() == '.') return std::nullopt;
        for (char c : segment)
            if (!name_char(c)) return std::nullopt;
        if (!name.empty()) name.push_back('/');
        name.append(segment);
        start = end + 1;
    }
    return name;
}

// Compares whole path components, so /srv/web2 is not inside /srv/web, though a test for a string
// prefix would say it is. Both paths must be canonical, or ".." would count as a plain name.
bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

}  // namespace

const char* content_type_for(std::string_view name) {
    struct Type {
        std::string_view ending;
        const char* type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webmanifest", "application/manifest+json"},
    };
    // The name must be longer than the ending, so a bare ".html" has no type. Letter case counts:
    // "a.PNG" has none either.
    for (const auto& t : types)
        if (name.size() > t.ending.size() && name.ends_with(t.ending)) return t.type;
    return nullptr;
}

std::optional<StaticFile> load_static_file(const std::filesystem::path& root, std::string_view target,
                                           StaticError& error) {
    auto name = relative_name(target);
    if (!name) {
        error = StaticError::BadTarget;
        return std::nullopt;
    }
    const char* type = content_type_for(*name);
    // Set ahead for the plain returns below. It stays set on success too, so `error` has a meaning
    // only when nothing is returned.
    error = StaticError::NotFound;
    if (!type) return std::nullopt;

    std::error_code ec;
    auto real_root = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    // canonical follows the links and fails on a missing file, so inside() judges where the file
    // really lies.
    auto path = std::filesystem::canonical(real_root / *name, ec);
    if (ec || !inside(real_root, path) || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    if (size > MAX_STATIC_FILE) {
        error = StaticError::TooLarge;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The size was bounded before this allocation. A file that has grown since is cut at the size
    // measured.
    StaticFile file{std::string(static_cast<std::size_t>(size), '\0'), type};
    in.read(file.body.data(), static_cast<std::streamsize>(file.body.size()));
    // A file that shrank while being read is served as far as it was read.
    file.body.resize(static_cast<std::size_t>(in.gcount()));
    return file;
}

}  // namespace wg::web

// A lot's picture file in the data directory: where it lies, and whether it is a picture the page may show.
#include "wgserver/text/lot_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace wg {

namespace {

// Finds a lot's picture by number and checks that its contents match its extension. Table order is
// search order: 7.jpg is taken before 7.png, and 7.png before 7.webp. The name lookup and the
// content check both return pointers into this table, so two formats are equal when their
// addresses are.
constexpr PictureFormat FORMATS[] = {
    {".jpg", "image/jpeg", "JPEG", "FF D8 FF"},
    {".png", "image/png", "PNG", "89 50 4E 47 0D 0A 1A 0A"},
    {".webp", "image/webp", "WebP", "52 49 46 46 (RIFF), a length, 57 45 42 50 (WEBP)"},
};

// The bytes a file of each format begins with; WebP's "RIFF" is followed by a
// length, then "WEBP".
bool starts_as(std::string_view head, const PictureFormat& format) {
    const std::string_view ext = format.extension;
    if (ext == ".jpg") return head.starts_with("\xFF\xD8\xFF");
    if (ext == ".png") return head.starts_with("\x89PNG\r\n\x1A\n");
    // WebP is the fall-through, so a format added to the table needs its own test above.
    return head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP";
}

std::string hex_bytes(std::string_view bytes) {
    if (bytes.empty()) return "it is empty";
    std::string out = "it begins";
    char byte[4];
    // Unsigned, so that FF prints as "FF" and is not sign-extended to "FFFFFFFF".
    for (unsigned char c : bytes.substr(0, 8)) {
        std::snprintf(byte, sizeof byte, " %02X", c);
        out += byte;
    }
    return out;
}

}  // namespace

// The match is case-sensitive and needs something before the extension: "7.JPG" and ".jpg" both
// give null.
const PictureFormat* picture_format_for(std::string_view file_name) {
    for (const PictureFormat& format : FORMATS)
        if (file_name.size() > std::string_view(format.extension).size() && file_name.ends_with(format.extension))
            return &format;
    return nullptr;
}

const PictureFormat* sniff_picture(std::string_view head) {
    for (const PictureFormat& format : FORMATS)
        if (starts_as(head, format)) return &format;
    return nullptr;
}

std::optional<int> lot_of_picture_name(std::string_view file_name) {
    const PictureFormat* format = picture_format_for(file_name);
    if (!format) return std::nullopt;
    return picture_lot_number(file_name.substr(0, file_name.size() - std::string_view(format->extension).size()));
}

std::optional<int> picture_lot_number(std::string_view digits) {
    // One spelling per lot: no sign, no leading zero.
    if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    // Five digits reach 99999 at most, so the int cannot overflow before the limit is checked
    // below. "42" goes 0, 4, 42.
    int lot = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        lot = lot * 10 + (c - '0');
    }
    if (lot > MAX_PICTURE_LOT) return std::nullopt;
    return lot;
}

std::optional<LotPictureFile> stat_lot_picture(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    LotPictureFile file;
    file.path = path;
    // Null for an unknown extension; the file is still returned, and lot_picture_problem() reports
    // the name.
    file.format = picture_format_for(path.filename().string());
    file.size = static_cast<std::uintmax_t>(st.st_size);
    file.modified = st.st_mtim.tv_sec;
    // Widened before multiplying, so the product is computed in 64 bits whatever the width of
    // time_t.
    file.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return file;
}

// Contents are not looked at here: a 7.jpg that is no JPEG still hides a good 7.png.
std::optional<LotPictureFile> find_lot_picture(const std::filesystem::path& dir, int lot) {
    if (dir.empty() || lot < 0 || lot > MAX_PICTURE_LOT) return std::nullopt;
    for (const PictureFormat& format : FORMATS)
        if (auto file = stat_lot_picture(dir / (std::to_string(lot) + format.extension))) return file;
    return std::nullopt;
}

std::optional<std::string> read_lot_picture(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps open() from hanging on a FIFO without a writer. The type is then checked on
    // the open descriptor, so it is that of the very file being read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Sized to the limit and shrunk after reading: a longer file yields its first `limit`
        // bytes, an empty one an empty string rather than nullopt.
        bytes.emplace(limit, '\0');
        std::size_t got = 0;
        while (got < limit) {
            const ssize_t n = ::read(fd, bytes->data() + got, limit - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes->resize(got);
    }
    ::close(fd);
    return bytes;
}

// An empty result means no problem. The name is checked first because the later steps dereference
// the format.
std::string lot_picture_problem(const LotPictureFile& file) {
    if (!file.format) return "not named LOT.jpg, LOT.png or LOT.webp";
    if (file.size > MAX_LOT_PICTURE)
        return std::to_string(file.size) + " bytes, over the " + std::to_string(MAX_LOT_PICTURE) +
               "-byte limit for a lot picture";
    // Twelve bytes suffice for the longest test, WebP's: 4 of "RIFF", 4 of length, 4 of "WEBP".
    const std::optional<std::string> head = read_lot_picture(file.path, 12);
    if (!head) return "cannot be read";
    const std::string_view bytes = *head;
    const PictureFormat* found = sniff_picture(bytes);
    if (found == file.format) return {};
    return "not a " + std::string(file.format->name) + " picture: " +
           (found ? "it is a " + std::string(found->name) + " one; name it " + found->extension
                  : hex_bytes(bytes) + ", where a " + file.format->name + " file begins " + file.format->signature);
}

}  // namespace wg

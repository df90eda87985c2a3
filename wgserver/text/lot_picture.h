// A lot's picture file in the data directory: where it lies, and whether it is a picture the page may show.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gavry/host/host.h"

namespace wg {

// The data directory's folder of lot pictures.
inline constexpr const char* LOT_PICTURE_DIR = "images";
// A card-sized photo is well under this in any of the three formats; a larger
// file is a camera original that would slow every bidder's page.
inline constexpr std::uintmax_t MAX_LOT_PICTURE = 512 * 1024;
// Lot numbers are 16-bit; a picture is named by a number without a sign.
inline constexpr int MAX_PICTURE_LOT = HOST_NUMBER_MAX;

struct PictureFormat {
    const char* extension;     // ".jpg"
    const char* content_type;  // "image/jpeg"
    const char* name;          // "JPEG", for messages
    const char* signature;     // the first bytes, for messages
};

// The format a file name's ending names, or nullptr.
const PictureFormat* picture_format_for(std::string_view file_name);
// The format a file's first bytes show, or nullptr: JPEG FF D8 FF, PNG 89 50 4E 47 0D 0A 1A 0A,
// WebP "RIFF" four bytes "WEBP".
const PictureFormat* sniff_picture(std::string_view head);
// A lot number written as a picture's name writes it ("101"), or nothing.
std::optional<int> picture_lot_number(std::string_view digits);
// The lot a picture's file name names ("101.png": 101), or nothing for any other name.
std::optional<int> lot_of_picture_name(std::string_view file_name);

struct LotPictureFile {
    std::filesystem::path path;
    const PictureFormat* format = nullptr;  // by its name
    std::uintmax_t size = 0;
    std::time_t modified = 0;  // seconds
    int64_t modified_ns = 0;   // to the nanosecond, to see a rewrite within a second
};

// The lot's picture file in `dir` (DIR/LOT.jpg, .png, .webp, the first there),
// by its name and size alone, or nothing.
std::optional<LotPictureFile> find_lot_picture(const std::filesystem::path& dir, int lot);
// The file's details, or nothing when it is not a regular file.
std::optional<LotPictureFile> stat_lot_picture(const std::filesystem::path& path);
// Up to `limit` bytes from the start of the file, or nothing when it cannot be
// opened or is no longer a regular file (never waits on a pipe put in its place).
std::optional<std::string> read_lot_picture(const std::filesystem::path& path, std::size_t limit);
// What is wrong with the file as a picture ("over the 524288-byte limit...",
// "not a PNG picture: ..."), or empty when it is good.
std::string lot_picture_problem(const LotPictureFile& file);

}  // namespace wg

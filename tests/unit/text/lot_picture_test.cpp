// Lot pictures: the formats told by their first bytes, and the names that name a lot.
#include "wgserver/text/lot_picture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// Checks, row by row, how leading bytes select a picture format and how a file name yields a lot
// number. Both tests walk a table of their own and share no state. A failed row prints its input
// and the rest still run.
TEST(LotPicture, FormatByFirstBytes) {
    struct Case {
        // A std::string built with the s suffix keeps zero bytes; from a plain literal the RIFF
        // rows would end after five bytes, at the first \0.
        std::string head;
        const char* type;  // nullptr: no picture
    } cases[] = {
        {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
        {"\xFF\xD8\xFF"s, "image/jpeg"},
        {"\xFF\xD8\x00\xE0"s, nullptr},
        {"\x89PNG\r\n\x1A\n\0\0"s, "image/png"},
        {"\x89PNG\r\n"s, nullptr},  // cut short
        {"\x89PNG\n\r\x1A\n"s, nullptr},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\0\0\0WEB"s, nullptr},
        {"RIFF\x10\0\0\0AVI "s, nullptr},
        {"GIF89a"s, nullptr},
        {"<svg xmlns"s, nullptr},
        {""s, nullptr},
    };
    for (const Case& c : cases) {
        const wg::PictureFormat* format = wg::sniff_picture(c.head);
        // EXPECT_STREQ takes null pointers: two nulls match, null and a string do not.
        EXPECT_STREQ(format ? format->content_type : nullptr, c.type) << c.head;
    }
}

TEST(LotPicture, OnlyALotNumberNamesAPicture) {
    struct Case {
        const char* name;
        // 32767 is the last number accepted; 32768 gives nullopt, not a wrapped value.
        std::optional<int> lot;
    } cases[] = {
        {"101.png", 101},
        {"0.jpg", 0},
        {"32767.webp", 32767},
        {"32768.png", std::nullopt},
        {"0101.png", std::nullopt},
        {"-1.png", std::nullopt},
        {"+1.png", std::nullopt},
        {"1.gif", std::nullopt},
        {".png", std::nullopt},
        {"1.PNG", std::nullopt},
        {"1.png.png", std::nullopt},
        {"../1.png", std::nullopt},
        {"1 .png", std::nullopt},
        {"999999999999.png", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(wg::lot_of_picture_name(c.name), c.lot) << c.name;
}

}  // namespace

// The lots' pictures the page may show: found in the data directory by lot
// number, checked once each time a file changes, a bad one told on the console.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wgserver/text/lot_picture.h"

namespace wg::web {

// The page's address of lot pictures: PICTURE_PATH followed by the lot number.
inline constexpr std::string_view PICTURE_PATH = "/pictures/";

class LotPictures {
public:
    struct Picture {
        LotPictureFile file;
        std::string etag;           // "\"SIZE-MTIME\"", both in hex
        std::string last_modified;  // an HTTP date
    };

    // `dir`: the folder of pictures; empty, there are none.
    explicit LotPictures(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The lot's picture when its file is there, within the size limit and a
    // picture of the format its name says; otherwise nothing, and a bad file
    // is told on the console once (again only when it changes). Any thread:
    // the host thread adds addresses while I/O threads serve the files.
    std::optional<Picture> find(int lot);
    // The picture's address on the page ("/pictures/101"), or nothing.
    std::optional<std::string> url(int lot);
    // Looks every picture file of the folder over once, so that a bad one is
    // told at the start rather than when its lot first comes up.
    void look_over();
    // Adds "picture" to an object naming its lot by "number" (the lot card's
    // lot, a line of the catalogue) when the lot has a good picture.
    void add_url(nlohmann::json& lot);

private:
    struct Known {
        Picture picture;
        bool good = false;
    };

    const Known* look_up(int lot);

    std::filesystem::path dir_;
    std::mutex mutex_;            // for known_
    std::map<int, Known> known_;  // at most one a lot number
};

// The lot a request target names on the picture path ("/pictures/101?x": 101),
// or nothing for a target elsewhere or not a lot number.
bool is_picture_target(std::string_view target);
std::optional<int> picture_lot_of_target(std::string_view target);

}  // namespace wg::web

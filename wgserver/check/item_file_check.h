// The items file checked line by line with the auction module's own reading
// and scanning rules, every bad line named.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wg {

struct CatalogueItem {
    long number = 0;
    std::string contact;
    std::string description;
    int line = 0;
};

struct ItemFileCheck {
    bool missing = false;                // the module then has an empty catalogue
    std::vector<CatalogueItem> items;    // the good lines, in file order (every one, past 179 too)
    std::vector<std::string> problems;   // "FILE:LINE: what"
    std::vector<std::string> warnings;   // what the module takes but should not be so (a lot number twice)
    std::vector<std::string> lines;      // the file's lines, line ends removed, for rewriting it
    std::vector<std::string> line_ends;  // each line's own end ("\n", "\r\n" or "" for the last)
};

ItemFileCheck check_item_file(const std::filesystem::path& file, std::string_view shown_name);

}  // namespace wg

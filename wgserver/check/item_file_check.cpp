// The items file checked line by line with the auction module's own reading
// and scanning rules, every bad line named.
#include "wgserver/check/item_file_check.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "gavry/engine/item_line.h"

namespace wg {

namespace {

// Why the module refuses a line, in the terms of the file's format.
std::string what_is_wrong(std::string_view line) {
    // Called only for a line scan_item_line has refused. The tests go from left to right and the
    // first that fails gives the reason, so a line with two faults is reported for the leftmost.
    if (line.find_first_not_of(" \t") == std::string_view::npos) return "a blank line (every line must be an item)";
    // Moves `at` past blanks, one sign and the digits, and tells whether there was at least one
    // digit. From the start of `  -7,` it stops at the comma and returns true; a lone `-` returns
    // false. Blanks after the digits are not skipped, which is why `5 ,10,Bob,Lamp` is told that
    // the comma must follow at once.
    auto number_at = [&](std::size_t& at) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at < line.size() && (line[at] == '-' || line[at] == '+')) ++at;
        const std::size_t digits = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
        return at > digits;
    };
    std::size_t at = 0;
    if (!number_at(at)) return "the item number is not a number";
    if (at >= line.size() || line[at] != ',') return "a comma must follow the item number at once";
    ++at;
    if (!number_at(at)) return "the starting bid is not a number";
    if (at >= line.size() || line[at] != ',') return "a comma must follow the starting bid at once";
    ++at;
    // Three ways to end here: `5,10,,Lamp` has no contact, `5,10,Bob` has no second comma, and
    // `5,10,Bob,` has the comma but nothing after it.
    const std::size_t contact = at;
    while (at < line.size() && line[at] != ',') ++at;
    if (at == contact) return "the contact is empty";
    if (at >= line.size()) return "no description (the contact must be followed by a comma and the description)";
    if (at + 1 >= line.size()) return "the description is empty";
    // Reached by elimination: the line has its four parts, so the numbers' size is what is left to
    // name, as in `40000,10,Bob,Lamp`.
    return "a number is outside -32768 to 32767";
}

// Makes a refused line fit to print: control characters become `?`, and past 80 bytes it is cut
// and gets `...`. The loop variable is unsigned because bytes from 0x80 up would be negative in a
// signed char, count as below 0x20, and turn into `?`.
std::string shown(std::string_view line) {
    std::string out;
    for (unsigned char c : line.substr(0, 80)) out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    return line.size() > 80 ? out + "..." : out;
}

}  // namespace

// Reads the file twice. The first pass keeps the raw lines and their ends for a rewrite; the
// second judges the lines as the module reads them. Item line numbers count from 1, so line n is
// `lines[n - 1]`, and both passes must count alike.
ItemFileCheck check_item_file(const std::filesystem::path& file, std::string_view shown_name) {
    ItemFileCheck check;
    const std::string name(shown_name);
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            check.missing = true;
            return check;
        }
        std::stringstream all;
        all << in.rdbuf();
        const std::string content = all.str();
        std::size_t start = 0;
        // A file that ends in a newline gets no extra empty line, as `start` then equals the size.
        // `a\r\nb` gives the lines `a` and `b` with the ends `\r\n` and nothing.
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::string ending = end == std::string::npos ? "" : "\n";
            // A `\r` counts as part of the end only before a `\n`; at the very end of the file it
            // stays in the line. Each line followed by its end thus gives back the file's bytes.
            if (!line.empty() && line.back() == '\r' && !ending.empty()) {
                line.pop_back();
                ending = "\r\n";
            }
            check.lines.push_back(line);
            check.line_ends.push_back(ending);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }

    // The module reads the file in pieces as fgets does; a line of more than
    // 248 characters is more than one piece and is refused.
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (!in) {
        check.missing = true;
        return check;
    }
    char piece[ITEM_PIECE_MAX + 1];
    int line = 0;
    std::map<long, int> first_line;  // by lot number
    std::size_t length;
    while ((length = read_item_piece(in, piece)) > 0) {
        ++line;
        const std::string where = name + ":" + std::to_string(line) + ": ";
        const bool too_long = length == ITEM_PIECE_MAX && piece[length - 1] != '\n';
        if (too_long) {
            check.problems.push_back(where + "the line is longer than 248 characters");
            // The rest of this line is no line of its own.
            int c;
            // Read up to the newline, so that a long line counts once in `line`. Left in place,
            // its tail would be judged as an item and shift the number of every line after it.
            while ((c = std::fgetc(in)) != EOF && c != '\n') {
            }
            continue;
        }
        AuctionItem item{};
        bool contact_cut = false;
        std::string_view text(piece, length);
        if (scan_item_line(text, item, contact_cut) != ScanResult::Good) {
            // The newline goes first, or it would appear as `?` in the text shown and hide that a
            // line is blank.
            std::string_view bare = text;
            if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
            const bool blank = bare.find_first_not_of(" \t") == std::string_view::npos;
            check.problems.push_back(where + what_is_wrong(bare) + (blank ? "" : ": " + shown(bare)));
            continue;
        }
        if (contact_cut) check.warnings.push_back(where + "the contact is cut to 79 characters");
        // The auction takes the lot twice; the room, the sales log and the
        // award mail then name two lots alike.
        if (auto [first, fresh] = first_line.try_emplace(item.number, line); !fresh)
            check.warnings.push_back(where + "lot " + std::to_string(item.number) + " again (first on line " +
                                     std::to_string(first->second) +
                                     "): bidders and the sales log cannot tell the two apart");
        check.items.push_back({item.number, item.contact, item.description, line});
    }
    std::fclose(in);
    if (check.items.size() > static_cast<std::size_t>(MAX_ITEMS))
        check.warnings.push_back(name + ": " + std::to_string(check.items.size()) +
                                 " items; the auction keeps the first " + std::to_string(MAX_ITEMS) +
                                 " and leaves the rest out");
    return check;
}

}  // namespace wg

// The user file's text: one account a line (accounts.h shows the format),
// parsed with errors "FILE:LINE: what is wrong", and the text written back.
#include "wgserver/accounts/users_file_format.h"

#include <cstdio>
#include <unordered_map>
#include <utility>

#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/text/ascii.h"

namespace wg {

namespace {

// Turns the user file's text into Account records and back. parse_users_file splits the text into
// lines and fields, checks each field, and hands over the accounts only if every line is good;
// format_users_file writes a fixed header and one line per account in the order given.
// ids_to_rename walks the same text on its own, looking at ids alone, and counts lines as the
// parser does so that its messages name the same places. Comments other than the header do not
// survive a parse and rewrite, since an Account has no place for them.
constexpr const char* HEADER = "# wgserver user file\n";
constexpr const char* HEADER_FORMAT = "# USERID:HASH:FLAGS_HEX:ACCESS(0/1):MUSTCHANGE(0/1)[:key=value;...]\n";

// Takes exactly "0" or "1"; "01" or an empty field is refused and `out` left alone.
bool parse_bit(std::string_view s, bool& out) {
    if (s == "0")
        out = false;
    else if (s == "1")
        out = true;
    else
        return false;
    return true;
}

// Account "bob" with hash "$6$x", no flags, access and no must-change mark gives
// "bob:$6$x:00000000:1:0". Nothing is checked here: a ':' or newline in the id or hash would break
// the line for the parser.
std::string format_line(const Account& a) {
    char flags[9];
    std::snprintf(flags, sizeof flags, "%08X", static_cast<unsigned>(a.flags));
    std::string line;
    // The 16 covers the 15 characters besides id and hash: four colons, eight hex digits, two bits
    // and the newline. Attributes may make the string grow.
    line.reserve(a.user_id.size() + a.password_hash.size() + 16);
    line += a.user_id;
    line += ':';
    line += a.password_hash;
    line += ':';
    line += flags;
    line += ':';
    line += a.table_access ? '1' : '0';
    line += ':';
    line += a.must_change_password ? '1' : '0';
    // Without attributes the sixth field and its colon are left out; the parser takes five fields
    // as well.
    if (!a.attributes.empty()) {
        line += ':';
        line += encode_attributes(a.attributes);
    }
    line += '\n';
    return line;
}

}  // namespace

bool valid_hash_text(std::string_view h) {
    if (h.empty()) return false;
    // A ':' would split the field in two, and blanks, control characters and non-ASCII bytes are
    // refused too. A lone "!" or "*" passes.
    for (char c : h)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E || c == ':') return false;
    return h[0] == '$' || h[0] == '!' || h[0] == '*';
}

bool parse_users_file(const std::string& name, std::string_view text, std::vector<Account>& out, std::string& error) {
    std::vector<Account> accounts;
    // Duplicates found through an index, so that reading stays linear in the file's size.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> seen;  // lower-case id -> line, position
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Steps over the newline. For a last line without one, pos ends up beyond text.size() and
        // the loop stops.
        pos = end + 1;
        // Counted before comments and blank lines are skipped, so errors give the line number an
        // editor shows.
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;

        auto fail = [&](const std::string& what) {
            error = name + ":" + std::to_string(line_no) + ": " + what;
            return false;
        };
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        // Empty fields are kept, so "a::b" is three fields and a missing value is reported by its
        // own check. A bare ':' inside the attributes would make a seventh field and refuse the
        // line.
        while (true) {
            std::size_t colon = line.find(':', start);
            if (colon == std::string_view::npos) {
                fields.push_back(line.substr(start));
                break;
            }
            fields.push_back(line.substr(start, colon - start));
            start = colon + 1;
        }
        if (fields.size() != 5 && fields.size() != 6)
            return fail(
                "expected 5 fields USERID:HASH:FLAGS_HEX:ACCESS:MUSTCHANGE and perhaps a sixth of "
                "attributes, found " +
                std::to_string(fields.size()));
        Account a;
        if (!AccountStore::valid_user_id(fields[0]))
            return fail("user id \"" + std::string(fields[0]) +
                        "\" is not valid (1 to 29 printable characters, no blanks or ':')");
        a.user_id = std::string(fields[0]);
        if (!valid_hash_text(fields[1]))
            return fail("password hash of \"" + a.user_id +
                        "\" is not a crypt hash (it begins with '$', or '!' or '*' when locked)");
        a.password_hash = std::string(fields[1]);
        if (std::optional<uint32_t> flags = parse_hex32(fields[2]))
            a.flags = *flags;
        else
            return fail("flags of \"" + a.user_id + "\" are not 1 to 8 hex digits: \"" + std::string(fields[2]) + "\"");
        if (!parse_bit(fields[3], a.table_access))
            return fail("table access of \"" + a.user_id + "\" is not 0 or 1: \"" + std::string(fields[3]) + "\"");
        if (!parse_bit(fields[4], a.must_change_password))
            return fail("must-change flag of \"" + a.user_id + "\" is not 0 or 1: \"" + std::string(fields[4]) + "\"");
        std::string attribute_error;
        if (fields.size() == 6 && !decode_attributes(fields[5], a.attributes, attribute_error))
            return fail("attributes of \"" + a.user_id + "\": " + attribute_error);
        auto [it, fresh] = seen.emplace(ascii_lowered(a.user_id), std::make_pair(line_no, accounts.size()));
        if (!fresh)
            return fail("user id \"" + a.user_id + "\" repeats \"" + accounts[it->second.second].user_id +
                        "\" of line " + std::to_string(it->second.first) + " (ids are unique ignoring case)");
        accounts.push_back(std::move(a));
    }
    // Reached only when no line failed, so the caller's accounts are replaced as a whole or not at
    // all.
    out = std::move(accounts);
    return true;
}

std::vector<std::string> ids_to_rename(const std::string& name, std::string_view text) {
    std::vector<std::string> found;
    std::size_t line_no = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        // A line without a colon is taken whole as the id, since substr accepts npos as its
        // length.
        std::string_view id = line.substr(0, line.find(':'));
        if (const char* why = user_id_needs_rename(id))
            found.push_back(name + ":" + std::to_string(line_no) + ": user id \"" + std::string(id) + "\": " + why);
    }
    return found;
}

std::string format_users_file(const std::vector<Account>& accounts) {
    std::string text = HEADER;
    text += HEADER_FORMAT;
    for (const Account& a : accounts) text += format_line(a);
    return text;
}

}  // namespace wg

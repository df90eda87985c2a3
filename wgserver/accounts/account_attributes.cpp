// Per-account attributes: named settings kept with an account in the user file.
#include "wgserver/accounts/account_attributes.h"

#include "wgserver/text/ascii.h"

namespace wg {

namespace {

// Turns an account's attribute map into the text of one field and back. Encoding takes its input
// as already checked, while decoding checks names, escapes, lengths and the count itself, and
// gives out a map only when the whole field is good. Both directions use needs_escape, so the
// reader refuses a raw byte that the writer would have escaped.
constexpr char HEX[] = "0123456789ABCDEF";

bool needs_escape(unsigned char c) { return c < 0x21 || c > 0x7E || c == '%' || c == ':' || c == ';' || c == '='; }

}  // namespace

// Every character allowed here is one that needs_escape leaves alone, which is why
// encode_attributes can write keys raw.
bool valid_attribute_key(std::string_view key) {
    if (key.empty() || key.size() > ACCOUNT_ATTRIBUTE_KEY_MAX || key[0] < 'a' || key[0] > 'z') return false;
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

const char* attribute_value_problem(std::string_view value) {
    if (value.size() > ACCOUNT_ATTRIBUTE_VALUE_MAX) return "the value is longer than 1024 bytes";
    return nullptr;
}

std::string encode_attributes(const AccountAttributes& attributes) {
    std::string out;
    for (const auto& [key, value] : attributes) {
        // Empty only before the first pair, since each pair adds at least its '='.
        if (!out.empty()) out += ';';
        out += key;
        out += '=';
        for (char ch : value) {
            auto c = static_cast<unsigned char>(ch);
            if (needs_escape(c)) {
                out += '%';
                // c is unsigned here, so byte 0xE9 gives the indices 14 and 9 and is written %E9.
                // A negative char would index outside the table.
                out += HEX[c >> 4];
                out += HEX[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

bool decode_attributes(std::string_view field, AccountAttributes& attributes, std::string& error) {
    AccountAttributes out;
    while (!field.empty()) {
        std::size_t end = field.find(';');
        std::string_view pair = field.substr(0, end);
        // Nothing after the last ';' ends the loop, so "a=1;" is one pair, but "a=1;;b=2" holds an
        // empty pair and fails for want of '='.
        field = end == std::string_view::npos ? std::string_view() : field.substr(end + 1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            error = "attribute \"" + std::string(pair.substr(0, 40)) + "\" has no '='";
            return false;
        }
        std::string_view key = pair.substr(0, eq), coded = pair.substr(eq + 1);
        if (!valid_attribute_key(key)) {
            error = "attribute name \"" + std::string(key.substr(0, 40)) +
                    "\" is not 1 to 32 of a-z, 0-9, '_', '-', '.' beginning with a letter";
            return false;
        }
        std::string value;
        value.reserve(coded.size());
        for (std::size_t i = 0; i < coded.size(); ++i) {
            char c = coded[i];
            if (c == '%') {
                // Both digits must lie inside the value: "%4" has size 2 and fails at i = 0, while
                // "%41" has size 3 and gives 4 * 16 + 1 = 65, 'A'.
                if (i + 2 >= coded.size()) {
                    error = "attribute \"" + std::string(key) + "\" ends inside a %HH escape";
                    return false;
                }
                int h = hex_digit_value(coded[i + 1]), l = hex_digit_value(coded[i + 2]);
                if (h < 0 || l < 0) {
                    error = "attribute \"" + std::string(key) + "\" has a '%' not followed by two hex digits";
                    return false;
                }
                value += static_cast<char>(h * 16 + l);
                i += 2;
            } else if (needs_escape(static_cast<unsigned char>(c))) {
                error = "attribute \"" + std::string(key) + "\" holds a byte that must be written as %HH";
                return false;
            } else {
                value += c;
            }
        }
        // Measured after decoding: 1024 blanks take 3072 characters as %20 and still pass.
        if (attribute_value_problem(value)) {
            error = "attribute \"" + std::string(key) + "\" is longer than 1024 bytes";
            return false;
        }
        if (!out.emplace(std::string(key), std::move(value)).second) {
            error = "attribute \"" + std::string(key) + "\" is given twice";
            return false;
        }
        if (out.size() > ACCOUNT_ATTRIBUTES_MAX) {
            error = "more than 32 attributes";
            return false;
        }
    }
    // Assigned last, so a refused field leaves the caller's map as it was. An empty field gives an
    // empty map.
    attributes = std::move(out);
    return true;
}

}  // namespace wg

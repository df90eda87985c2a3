// Message files: the reader of numbered options and message texts.
#include "wgserver/text/message_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gavry/host/host.h"
#include "wgserver/text/ascii.h"

namespace wg {

namespace {

// Bounds: a message file is a small text that a sysop writes by hand. The caps
// keep a damaged or hostile file from costing unbounded memory or time.
constexpr std::size_t MAX_FILE_SIZE = 16 * 1024 * 1024;
constexpr std::size_t MAX_TEXT_SIZE = 64 * 1024;  // one entry's text, continuations joined
constexpr std::size_t MAX_NAME_SIZE = 64;
// The range errors further down spell the upper bound out as 32767 in their text, so a change here
// must be carried into those messages too.
constexpr long MAX_NUMBER = HOST_NUMBER_MAX;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_digit(unsigned char c) { return is_ascii_digit(c); }
bool is_name_char(unsigned char c) { return is_ascii_alnum(c) || c == '_'; }

// Shows bytes of the file inside an error message, which stays one printable
// line whatever the file holds.
std::string show(std::string_view bytes, std::size_t limit = 24) {
    // The limit counts input bytes, not output characters. With the default 24, each byte may grow
    // to a four-character \xHH, so the result is at most 99 characters, "..." included.
    std::string out;
    std::size_t n = 0;
    for (unsigned char c : bytes) {
        if (n++ == limit) {
            out += "...";
            break;
        }
        // A backslash is doubled so that a shown \x09 can only mean the byte 9, not those four
        // characters in the file. DEL and bytes from 0x80 up go out as hex.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string show_byte(unsigned char c) { return show(std::string_view(reinterpret_cast<const char*>(&c), 1)); }

// One line being read: its bytes (line end removed) and a cursor.
struct Cursor {
    // A view into the content given to the parser, so a cursor must not outlive that content.
    std::string_view line;
    std::size_t pos = 0;

    bool done() const { return pos >= line.size(); }
    // 0 stands for the end of the line, so callers may test the next byte without asking done()
    // first. It is unambiguous because parse() refuses a line that holds a NUL byte.
    unsigned char peek() const { return done() ? 0 : static_cast<unsigned char>(line[pos]); }
    void skip_blanks() {
        while (!done() && is_blank(peek())) ++pos;
    }
    std::string_view rest() const { return done() ? std::string_view() : line.substr(pos); }
};

// Turns the content into entries line by line. The read methods share one Cursor per line and move
// it past what they accept. The first failure sets the error and its false is passed straight up,
// so nothing is read after it. The parser owns neither the file name nor the error string; both
// must outlive it.
class Parser {
public:
    Parser(std::string_view file_name, std::string& error) : file_name_(file_name), error_(error) {}

    // The constant false lets a caller report and give up in one statement.
    bool fail(int line, const std::string& what) {
        error_ = std::string(file_name_) + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    // Reads one escape after the backslash at c.pos; appends the byte.
    bool read_escape(Cursor& c, int line, std::string& out) {
        ++c.pos;  // the backslash
        if (c.done()) return fail(line, "bad escape: a backslash at the end of the line");
        unsigned char e = c.peek();
        ++c.pos;
        switch (e) {
        case 'r':
            out += '\r';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 't':
            out += '\t';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '"':
            out += '"';
            return true;
        case '\'':
            out += '\'';
            return true;
        case 'x': {
            // Both digits are looked up before the cursor moves, so the error can still show them.
            // \x41 gives 4 * 16 + 1 = 65, the letter A. A third hex digit is ordinary text: \x412
            // is A followed by 2.
            int hi = c.done() ? -1 : hex_digit_value(static_cast<char>(c.peek()));
            int lo = (c.pos + 1 < c.line.size()) ? hex_digit_value(c.line[c.pos + 1]) : -1;
            if (hi < 0 || lo < 0)
                return fail(line,
                            "bad escape \\x" + show(c.rest().substr(0, 2)) + ": \\x takes exactly two hex digits");
            c.pos += 2;
            out += static_cast<char>(hi * 16 + lo);
            return true;
        }
        default:
            return fail(line, "bad escape \\" + show_byte(e) + " (allowed: \\r \\n \\t \\\\ \\\" \\' \\xHH)");
        }
    }

    // Reads a double-quoted string starting at the quote at c.pos; appends its bytes.
    bool read_string(Cursor& c, int line, std::string& out) {
        // The caller has already seen the quote here. The output is appended to, never cleared,
        // which is what joins adjacent strings and continuation lines.
        ++c.pos;  // the opening quote
        for (;;) {
            if (c.done()) return fail(line, "unterminated quote: the text has no closing \"");
            unsigned char b = c.peek();
            if (b == '"') {
                ++c.pos;
                return true;
            }
            if (b == '\\') {
                // The escape is consumed whole, so an escaped quote never reaches the
                // closing-quote test above. Bytes from 0x80 up fall to the last branch and are
                // kept as they are, so UTF-8 text passes through.
                if (!read_escape(c, line, out)) return false;
            } else if (b < 0x20 && b != '\t') {
                return fail(line, "control byte " + show_byte(b) + " inside quotes (write it as an escape)");
            } else if (b == 0x7f) {
                return fail(line, "control byte \\x7F inside quotes (write it as an escape)");
            } else {
                out += static_cast<char>(b);
                ++c.pos;
            }
            // Tested after each byte or escape against the whole joined text, so the cap holds for
            // an entry however many strings and lines it is spread over. Exactly 65536 bytes still
            // pass.
            if (out.size() > MAX_TEXT_SIZE)
                return fail(line, "text too long (more than " + std::to_string(MAX_TEXT_SIZE) + " bytes)");
        }
    }

    // Reads one or more adjacent strings (on this line), then the line's end.
    bool read_strings_to_end(Cursor& c, int line, std::string& out) {
        for (;;) {
            if (!read_string(c, line, out)) return false;
            std::size_t after = c.pos;
            c.skip_blanks();
            if (c.done() || c.peek() == '#') return true;
            // At least one blank must part two strings: "ab" "cd" gives abcd, while "ab""cd" is
            // refused. A # needs no blank before it.
            if (c.peek() == '"' && c.pos > after) continue;  // adjacent string on the same line
            return fail(line, "unexpected text after the value: `" + show(c.rest()) + "`");
        }
    }

    bool end_of_value(Cursor& c, int line) {
        std::size_t after = c.pos;
        c.skip_blanks();
        if (c.done() || c.peek() == '#') return true;
        // If no blank was skipped, the stray byte touches the value and the value itself is called
        // malformed. Otherwise the value was complete and the text after it is at fault.
        if (c.pos == after) return fail(line, "malformed value: unexpected " + show(c.rest()));
        return fail(line, "unexpected text after the value: `" + show(c.rest()) + "`");
    }

    bool read_character(Cursor& c, int line, MessageEntry& entry) {
        ++c.pos;  // the opening quote
        if (c.done()) return fail(line, "unterminated quote: the character has no closing '");
        unsigned char b = c.peek();
        std::string value;
        if (b == '\\') {
            if (!read_escape(c, line, value)) return false;
        } else if (b == '\'') {
            return fail(line, "malformed character: '' holds no character");
        } else if ((b < 0x20 && b != '\t') || b == 0x7f) {
            return fail(line, "control byte " + show_byte(b) + " inside quotes (write it as an escape)");
        } else {
            value += static_cast<char>(b);
            ++c.pos;
        }
        if (c.done()) return fail(line, "unterminated quote: the character has no closing '");
        // A letter of several UTF-8 bytes ends up here too: its first byte was taken as the value
        // and the next one is not the quote.
        if (c.peek() != '\'') {
            // Find whether a closing quote follows at all, for a clearer message.
            if (c.rest().find('\'') == std::string_view::npos)
                return fail(line, "unterminated quote: the character has no closing '");
            return fail(line, "malformed character: a character value holds one byte (use \"...\" for a text)");
        }
        ++c.pos;
        entry.kind = MessageEntry::Kind::Character;
        // Both branches above leave exactly one byte in the value, so index 0 exists. The cast
        // keeps bytes from 0x80 up positive.
        entry.character = static_cast<unsigned char>(value[0]);
        return end_of_value(c, line);
    }

    bool read_number_value(Cursor& c, int line, MessageEntry& entry) {
        bool negative = false;
        if (c.peek() == '+' || c.peek() == '-') {
            negative = c.peek() == '-';
            ++c.pos;
        }
        // The caller comes here only on a digit or a sign, so a missing digit means that a sign
        // stood alone.
        if (!is_digit(c.peek())) return fail(line, "malformed value: a sign without digits");
        // Bounded to what a 32-bit long holds everywhere; options are 16-bit anyway.
        constexpr long limit = 2147483647L;
        long value = 0;
        bool too_big = false;
        while (is_digit(c.peek())) {
            if (!too_big) {
                value = value * 10 + (c.peek() - '0');
                if (value > limit + (negative ? 1 : 0)) too_big = true;
            }
            ++c.pos;
        }
        if (too_big) return fail(line, "number value out of range (-2147483648 to 2147483647)");
        // Catches input such as 12ab with a message about numbers before end_of_value() would give
        // its general one.
        if (!c.done() && !is_blank(c.peek()) && c.peek() != '#')
            return fail(line, "malformed value: unexpected " + show(c.rest()) + " in a number");
        entry.kind = MessageEntry::Kind::Number;
        entry.value = negative ? -value : value;
        return end_of_value(c, line);
    }

    // The fallback for a value that starts like none of the other kinds, which is why its error
    // lists all the accepted forms. Case does not matter: YES and yes are the same.
    bool read_word_value(Cursor& c, int line, MessageEntry& entry) {
        std::size_t start = c.pos;
        while (!c.done() && is_name_char(c.peek())) ++c.pos;
        std::string word(c.line.substr(start, c.pos - start));
        word = ascii_lowered(word);
        bool ends = c.done() || is_blank(c.peek()) || c.peek() == '#';
        if (ends && (word == "yes" || word == "no")) {
            entry.kind = MessageEntry::Kind::YesNo;
            entry.yes = word == "yes";
            return end_of_value(c, line);
        }
        return fail(line, "malformed value `" + show(c.line.substr(start)) +
                              "`: expected yes, no, a number, a character in '' or a text in \"\"");
    }

    // On failure the map keeps the entries read so far; the caller must discard it.
    bool parse(std::string_view content, std::map<int, MessageEntry>& entries) {
        if (content.size() > MAX_FILE_SIZE)
            return fail(1, "file too large (more than " + std::to_string(MAX_FILE_SIZE) + " bytes)");
        // A UTF-8 byte order mark at the start is an editor's habit, not content.
        if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);

        // Blank and comment lines leave this pointer alone, so a text may go on after them. It
        // points into the map, whose nodes stay in place when others are added.
        MessageEntry* last_text = nullptr;  // the entry a continuation line adds to
        int line_number = 0;
        std::size_t pos = 0;
        while (pos < content.size()) {
            ++line_number;
            std::size_t end = content.find('\n', pos);
            std::string_view line =
                content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            // Moved on before the line is examined, so each `continue` below goes to the next
            // line. A last line without a line feed is read as well.
            pos = end == std::string_view::npos ? content.size() : end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF line end

            if (line.find('\0') != std::string_view::npos) return fail(line_number, "NUL byte in the line");

            Cursor c{line};
            c.skip_blanks();
            if (c.done() || c.peek() == '#') continue;  // blank or comment line

            if (c.peek() == '"') {
                if (c.pos == 0)
                    return fail(line_number,
                                "malformed entry: a continuation line must start with blanks or tabs before its \"");
                if (!last_text)
                    return fail(line_number, "malformed entry: a continuation line with no text entry before it");
                // Joined with nothing in between: "ab" continued by "cd" is abcd, so a line break
                // must be written as \n.
                if (!read_strings_to_end(c, line_number, last_text->text)) return false;
                continue;
            }

            // From here the line must start a new entry, so the earlier text can no longer be
            // continued. Only a stored text entry sets the pointer again.
            last_text = nullptr;
            if (!is_digit(c.peek())) {
                if (c.peek() == '+' || c.peek() == '-')
                    return fail(line_number, "number " + show(c.rest().substr(0, c.rest().find_first_of(" \t"))) +
                                                 " out of range: entry numbers are 1 to 32767");
                return fail(line_number, "malformed entry: expected NUMBER NAME VALUE, found `" + show(c.rest()) + "`");
            }
            std::size_t start_of_number = c.pos;
            long number = 0;
            bool too_big = false;
            while (is_digit(c.peek())) {
                number = number * 10 + (c.peek() - '0');
                // Pinned one above the maximum, so a long run of digits cannot overflow and the
                // cursor still reaches its end for the message. Leading zeros are harmless: 007 is
                // 7.
                if (number > MAX_NUMBER) {
                    too_big = true;
                    number = MAX_NUMBER + 1;
                }
                ++c.pos;
            }
            if (!c.done() && !is_blank(c.peek()))
                return fail(line_number, "malformed entry: the number is followed by " + show(c.rest()));
            if (too_big || number < 1)
                return fail(line_number, "number " + show(line.substr(start_of_number, c.pos - start_of_number)) +
                                             " out of range: entry numbers are 1 to 32767");

            c.skip_blanks();
            if (c.done() || c.peek() == '#')
                return fail(line_number, "malformed entry: expected a NAME and a VALUE after the number");
            std::size_t name_start = c.pos;
            while (!c.done() && is_name_char(c.peek())) ++c.pos;
            if (c.pos == name_start)
                return fail(line_number,
                            "malformed entry: a NAME (letters, digits, underscores) must follow the number, found " +
                                show(c.rest()));
            if (!c.done() && !is_blank(c.peek()))
                return fail(line_number, "malformed entry: the name holds " + show(c.rest()) +
                                             " (names are letters, digits and underscores)");
            if (c.pos - name_start > MAX_NAME_SIZE)
                return fail(line_number, "malformed entry: name longer than " + std::to_string(MAX_NAME_SIZE));

            MessageEntry entry;
            entry.number = static_cast<int>(number);
            entry.name = std::string(line.substr(name_start, c.pos - name_start));
            entry.line = line_number;

            c.skip_blanks();
            // The name can go into messages without show(), since it holds only letters, digits
            // and underscores and its length is capped.
            if (c.done() || c.peek() == '#')
                return fail(line_number, "malformed entry: " + entry.name + " has no value");
            // The first byte alone decides the kind of value.
            unsigned char v = c.peek();
            bool ok;
            if (v == '"') {
                entry.kind = MessageEntry::Kind::Text;
                ok = read_strings_to_end(c, line_number, entry.text);
            } else if (v == '\'') {
                ok = read_character(c, line_number, entry);
            } else if (is_digit(v) || v == '+' || v == '-') {
                ok = read_number_value(c, line_number, entry);
            } else {
                ok = read_word_value(c, line_number, entry);
            }
            if (!ok) return false;

            // An existing entry is left untouched, so the iterator gives the first user's name and
            // line for the message. Only numbers must be unique; a repeated name is accepted.
            auto [it, inserted] = entries.try_emplace(entry.number, entry);
            if (!inserted)
                return fail(line_number, "repeated number " + std::to_string(entry.number) + " (" + entry.name +
                                             "): already used by " + it->second.name + " at line " +
                                             std::to_string(it->second.line));
            // Must point at the copy in the map: the local entry is gone when this pass of the
            // loop ends.
            if (it->second.kind == MessageEntry::Kind::Text) last_text = &it->second;
        }
        return true;
    }

private:
    std::string_view file_name_;
    std::string& error_;
};

}  // namespace

// The parser fills the new object's map directly. On failure the object is dropped, so a caller
// never sees a half-read file; on success `error` is not touched.
std::optional<MessageFile> MessageFile::parse(std::string_view content, std::string_view file_name,
                                              std::string& error) {
    MessageFile file;
    file.file_name_ = std::string(file_name);
    Parser parser(file_name, error);
    if (!parser.parse(content, file.entries_)) return std::nullopt;
    return file;
}

std::optional<MessageFile> MessageFile::load(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux and fail only on reading, so it is
    // tested apart. The error_code overload keeps a failed check from throwing.
    if (std::filesystem::is_directory(path, ec)) {
        error = path.string() + ": cannot open: " + std::strerror(EISDIR);
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    // The last, short read sets the fail state yet delivers bytes, hence the gcount() test. A
    // 70000-byte file comes as 65536 and then 4464 bytes.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked per block, so an endless source is dropped at most one buffer past the cap.
        if (content.size() > MAX_FILE_SIZE) {
            error = path.string() + ":1: file too large (more than " + std::to_string(MAX_FILE_SIZE) + " bytes)";
            return std::nullopt;
        }
    }
    // Reaching the end of the file sets other flags, so bad() here means a real read error.
    if (in.bad()) {
        error = path.string() + ": cannot open: read error";
        return std::nullopt;
    }
    return parse(content, path.string(), error);
}

// The pointer, null for an unknown number, refers to this object's own entry and must not be used
// after the object is gone.
const MessageEntry* MessageFile::find(int number) const {
    auto it = entries_.find(number);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace wg

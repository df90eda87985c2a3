// Script mode's front end: every event a transcript line on standard output,
// "@SECOND", then tab-separated, escaped fields.
#include "wgserver/script/transcript.h"

#include "wgserver/text/ascii.h"

namespace wg {

// Writes host events and script results as single transcript lines. Each event method passes its
// event name and values to line, which puts the virtual second in front, escapes every field and
// joins them with tabs. Because escape_field rewrites tabs, line ends and backslashes, a raw tab
// in the output is always a separator and a raw LF always ends an event.
std::string escape_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        // Doubled so that a backslash followed by n in the text cannot be read as an escaped line
        // end.
        case '\\':
            out += "\\\\";
            break;
        default:
            // Works byte by byte, so a two-byte UTF-8 letter becomes two \x escapes.
            if (byte < 0x20 || byte > 0x7E) {
                out += "\\x";
                append_hex_byte(out, byte);
            } else {
                out += c;
            }
        }
    }
    return out;
}

// The fields may view temporary strings, such as the callers' std::to_string results, which live
// only until this call returns, so none may be kept.
void Transcript::line(std::initializer_list<std::string_view> fields) {
    std::string out = "@" + std::to_string(clock_.now());
    for (const std::string_view field : fields) {
        out += '\t';
        out += escape_field(field);
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), out_);
    // Each line is out as its operation happens, whatever ends the run.
    std::fflush(out_);
}

void Transcript::text(int16_t channel, std::string_view text) { line({"text", std::to_string(channel), text}); }

void Transcript::client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                        std::string_view text) {
    line({"client", std::to_string(channel), app, kind, recipient, text});
}

void Transcript::client_reply(int16_t channel) { line({"reply", std::to_string(channel)}); }

void Transcript::chat(int16_t channel, std::string_view, std::string_view text) {
    line({"chat", std::to_string(channel), text});
}

// The application comes before the channel here, the reverse of a client line.
void Transcript::csapp(std::string_view app, int16_t channel, std::string_view kind, std::string_view text) {
    line({"csapp", app, std::to_string(channel), kind, text});
}

void Transcript::console(std::string_view title, std::string_view text) { line({"console", title, text}); }

void Transcript::mail(std::string_view winner, std::string_view contact, std::string_view subject,
                      std::string_view body) {
    line({"mail", winner, contact, subject, body});
}

void Transcript::fatal(std::string_view text) { line({"fatal", text}); }

void Transcript::menu(int16_t channel, std::string_view text) { line({"menu", std::to_string(channel), text}); }

void Transcript::flush() { std::fflush(out_); }

void Transcript::pending(std::size_t count) { line({"pending", std::to_string(count)}); }

// The whole content is one field, so its line ends stay visible as \n or \r\n.
void Transcript::file(std::string_view name, std::string_view content) { line({"file", name, content}); }

// Has an event name of its own, which sets a missing file apart from an empty one, shown as "file"
// with an empty last field.
void Transcript::no_file(std::string_view name) { line({"nofile", name}); }

}  // namespace wg

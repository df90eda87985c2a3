// What a journaled call sent: grouped, encoded, decoded and described.
#include "wgserver/journal/outputs.h"

#include <algorithm>

#include "wgserver/journal/entry.h"

namespace wg::journal {

namespace {

// Records what a call sends, passes it on to an inner output when there is one, and turns the
// record into bytes and readable text. Each send goes through record(), which folds the same
// message to several channels into one Output with channel ranges; take() then hands the list
// over. The encoding does not store how many texts an output has: decoding gets the number from
// its kind. The counts here must therefore agree with what the OutputCapture methods pass to
// record(), or the bytes after the first mismatch are misread.
std::size_t text_count(Output::Kind kind) {
    switch (kind) {
    case Output::CLIENT:
    case Output::MAIL:
        return 4;
    case Output::CSAPP:
        return 3;
    case Output::CHAT:
    case Output::CONSOLE:
        return 2;
    case Output::REPLY:
        return 0;
    case Output::TEXT:
    case Output::FATAL:
    case Output::MENU:
        return 1;
    }
    return 0;
}

// The letters must be the values of Output::Kind, since decode_outputs casts the byte to it. A new
// kind has to be added here, in text_count and in kind_name.
bool known_kind(char kind) { return std::string_view("TCRHASMFU").find(kind) != std::string_view::npos; }

const char* kind_name(Output::Kind kind) {
    switch (kind) {
    case Output::TEXT:
        return "text";
    case Output::CLIENT:
        return "client message";
    case Output::REPLY:
        return "client reply";
    case Output::CHAT:
        return "chat line";
    case Output::CSAPP:
        return "application message";
    case Output::CONSOLE:
        return "console";
    case Output::MAIL:
        return "mail";
    case Output::FATAL:
        return "fatal";
    case Output::MENU:
        return "menu line";
    }
    return "?";
}

// Keeps a description on one line of printable ASCII. The byte 0x1B becomes \x1B, and a UTF-8
// letter of two bytes becomes two such escapes. The backslash is doubled so that a typed "\n"
// differs from a real line feed.
std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where char is signed, a byte above 0x7F is negative and would index `hex` out of bounds
        // below.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte > 0x7E) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

std::string encode_outputs(const std::vector<Output>& outputs) {
    std::string out;
    for (const Output& output : outputs) {
        out += static_cast<char>(output.kind);
        for (const std::string& text : output.texts) put_bytes(out, text);
        // The number of ranges is written even when it is 0, as for console and mail, because the
        // decoder reads it for every kind.
        put_varint(out, output.ranges.size());
        for (const auto& [first, count] : output.ranges) {
            put_varint(out, static_cast<uint64_t>(first));
            put_varint(out, static_cast<uint64_t>(count));
        }
    }
    return out;
}

// All or nothing: one bad field gives no outputs, not the ones before it. Empty input is valid and
// gives an empty list.
std::optional<std::vector<Output>> decode_outputs(std::string_view bytes) {
    std::vector<Output> outputs;
    std::size_t at = 0;
    while (at < bytes.size()) {
        Output output;
        // Checked before the cast, because text_count would answer 0 for an unknown letter and
        // decoding would run on out of step.
        if (!known_kind(bytes[at])) return std::nullopt;
        output.kind = static_cast<Output::Kind>(bytes[at++]);
        for (std::size_t i = 0; i < text_count(output.kind); ++i) {
            std::string_view text;
            if (!get_bytes(bytes, at, text)) return std::nullopt;
            output.texts.emplace_back(text);
        }
        uint64_t ranges = 0;
        // A range takes at least one byte, so a count above the input's size cannot be true and is
        // refused before the loop.
        if (!get_varint(bytes, at, ranges) || ranges > bytes.size()) return std::nullopt;
        for (uint64_t i = 0; i < ranges; ++i) {
            uint64_t first = 0, count = 0;
            // Bounds both numbers before they are narrowed to int32_t. A first channel up to 32767
            // covers what an int16_t can hold, and a count of 32768 is the full run from 0.
            if (!get_varint(bytes, at, first) || !get_varint(bytes, at, count) || first > 32767 || count > 32768)
                return std::nullopt;
            output.ranges.emplace_back(static_cast<int32_t>(first), static_cast<int32_t>(count));
        }
        outputs.push_back(std::move(output));
    }
    return outputs;
}

// The ranges (3,1) and (5,3) give "3,5-7": the last channel is first + count - 1.
std::string channels_text(const Output& output) {
    std::string out;
    for (const auto& [first, count] : output.ranges) {
        if (!out.empty()) out += ",";
        out += std::to_string(first);
        if (count > 1) out += "-" + std::to_string(first + count - 1);
    }
    return out;
}

std::string describe(const Output& output) {
    std::string line = kind_name(output.kind);
    if (!output.ranges.empty()) line += " to " + channels_text(output);
    for (const std::string& text : output.texts) line += " \"" + escaped(text) + "\"";
    return line;
}

// The swap leaves outputs_ empty, so the next send starts a new list and cannot join a group
// already taken.
std::vector<Output> OutputCapture::take() {
    std::vector<Output> taken;
    taken.swap(outputs_);
    return taken;
}

// Only the newest group is compared, so sends never move past one another. One text sent to 3, 4,
// 5, 9 and 4 gives the ranges (3,3), (9,1) and (4,1): the order is kept and a repeat is not
// dropped. A negative channel means there is none, and such an output has no ranges and is never
// joined.
void OutputCapture::record(Output::Kind kind, int16_t channel, std::initializer_list<std::string_view> texts) {
    // The same send to the next channel joins the group before it.
    if (channel >= 0 && !outputs_.empty()) {
        Output& last = outputs_.back();
        // The sizes are compared first because std::equal, given one end only, would read past the
        // shorter list.
        if (last.kind == kind && !last.ranges.empty() && last.texts.size() == texts.size() &&
            std::equal(last.texts.begin(), last.texts.end(), texts.begin())) {
            auto& [first, count] = last.ranges.back();
            if (channel == first + count)
                ++count;
            else
                last.ranges.emplace_back(channel, 1);
            return;
        }
    }
    Output output;
    output.kind = kind;
    // Copies the views, as the caller's text may be gone by the time take() is called.
    for (const std::string_view text : texts) output.texts.emplace_back(text);
    if (channel >= 0) output.ranges.emplace_back(channel, 1);
    outputs_.push_back(std::move(output));
}

void OutputCapture::text(int16_t channel, std::string_view text) {
    // Recorded before it is passed on, in this method and those below, so the record follows the
    // order of the calls. Without inner_ the send is just recorded.
    record(Output::TEXT, channel, {text});
    if (inner_) inner_->text(channel, text);
}

void OutputCapture::client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                           std::string_view text) {
    record(Output::CLIENT, channel, {app, kind, recipient, text});
    if (inner_) inner_->client(channel, app, kind, recipient, text);
}

void OutputCapture::client_carrying(int16_t channel, std::string_view app, std::string_view kind,
                                    std::string_view recipient, std::string_view text,
                                    std::span<const FormattedMessage* const> messages) {
    // Recorded exactly as client() would, and it can join a group begun there. The formatted
    // messages go to inner_ alone and leave no trace in the journal.
    record(Output::CLIENT, channel, {app, kind, recipient, text});
    if (inner_) inner_->client_carrying(channel, app, kind, recipient, text, messages);
}

void OutputCapture::client_reply(int16_t channel) {
    // With no texts to compare, replies in a row join on their kind alone: channels 4 and 5 give
    // one output with the range (4,2).
    record(Output::REPLY, channel, {});
    if (inner_) inner_->client_reply(channel);
}

void OutputCapture::chat(int16_t channel, std::string_view typed, std::string_view line) {
    record(Output::CHAT, channel, {typed, line});
    if (inner_) inner_->chat(channel, typed, line);
}

void OutputCapture::csapp(std::string_view app, int16_t channel, std::string_view kind, std::string_view text) {
    // The texts are stored as app, kind, text; the channel goes to the ranges and not among them.
    record(Output::CSAPP, channel, {app, kind, text});
    if (inner_) inner_->csapp(app, channel, kind, text);
}

void OutputCapture::console(std::string_view title, std::string_view text) {
    // Recorded with -1, so two equal console lines in a row stay two outputs. The same holds for
    // mail and fatal.
    record(Output::CONSOLE, -1, {title, text});
    if (inner_) inner_->console(title, text);
}

void OutputCapture::mail(std::string_view winner, std::string_view contact, std::string_view subject,
                         std::string_view body) {
    record(Output::MAIL, -1, {winner, contact, subject, body});
    if (inner_) inner_->mail(winner, contact, subject, body);
}

void OutputCapture::fatal(std::string_view text) {
    record(Output::FATAL, -1, {text});
    if (inner_) inner_->fatal(text);
}

void OutputCapture::menu(int16_t channel, std::string_view line) {
    record(Output::MENU, channel, {line});
    if (inner_) inner_->menu(channel, line);
}

}  // namespace wg::journal

// What a journaled call sent, as the host reported it to its front end:
// consecutive identical sends to many channels make one group (the text and
// the channels as ranges), so a broadcast to a full room is a few bytes more
// than its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wgserver/host/frontend.h"

namespace wg::journal {

struct Output {
    enum Kind : char {
        TEXT = 'T',     // texts: the text
        CLIENT = 'C',   // texts: app, kind, recipient, text
        REPLY = 'R',    // a client reply
        CHAT = 'H',     // texts: typed, line (a teleconference line, not a module's call)
        CSAPP = 'A',    // texts: app, kind, text
        CONSOLE = 'S',  // texts: title, text
        MAIL = 'M',     // texts: winner, contact, subject, body
        FATAL = 'F',    // texts: text
        MENU = 'U',     // texts: line
    };
    Kind kind = TEXT;
    std::vector<std::string> texts;
    // Channels as [first, first + count) ranges; empty for outputs to no channel.
    std::vector<std::pair<int32_t, int32_t>> ranges;

    bool operator==(const Output&) const = default;
};

std::string encode_outputs(const std::vector<Output>& outputs);
std::optional<std::vector<Output>> decode_outputs(std::string_view bytes);
// One line of plain words: "text to 0-999: ..." (texts escaped).
std::string describe(const Output& output);
std::string channels_text(const Output& output);

// A front end that hears nothing: what a replay sends goes nowhere else.
class SilentFrontend final : public Frontend {
public:
    void text(int16_t, std::string_view) override {}
    void client(int16_t, std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void client_reply(int16_t) override {}
    void chat(int16_t, std::string_view, std::string_view) override {}
    void csapp(std::string_view, int16_t, std::string_view, std::string_view) override {}
    void console(std::string_view, std::string_view) override {}
    void mail(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void fatal(std::string_view) override {}
    void menu(int16_t, std::string_view) override {}
};

// A front end that records every report of the host, and passes each on to
// another front end (the live server's) when it has one.
class OutputCapture final : public Frontend {
public:
    explicit OutputCapture(Frontend* inner) : inner_(inner) {}

    void set_inner(Frontend* inner) { inner_ = inner; }
    // What was recorded since the last take.
    std::vector<Output> take();

    void text(int16_t channel, std::string_view text) override;
    void client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                std::string_view text) override;
    bool carries_messages() const override { return inner_ && inner_->carries_messages(); }
    void formatted(const FormattedMessage& message) override {
        if (inner_) inner_->formatted(message);
    }
    void client_carrying(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                         std::string_view text, std::span<const FormattedMessage* const> messages) override;
    void client_reply(int16_t channel) override;
    void chat(int16_t channel, std::string_view typed, std::string_view line) override;
    void csapp(std::string_view app, int16_t channel, std::string_view kind, std::string_view text) override;
    void console(std::string_view title, std::string_view text) override;
    void mail(std::string_view winner, std::string_view contact, std::string_view subject,
              std::string_view body) override;
    void fatal(std::string_view text) override;
    void menu(int16_t channel, std::string_view line) override;
    void flush() override {
        if (inner_) inner_->flush();
    }

private:
    void record(Output::Kind kind, int16_t channel, std::initializer_list<std::string_view> texts);

    Frontend* inner_;
    std::vector<Output> outputs_;
};

}  // namespace wg::journal

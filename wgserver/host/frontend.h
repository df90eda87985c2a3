// What the host reports to the world around it: one interface, implemented by
// script mode (the transcript) and by the live server (sessions, consoles).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "wgserver/host/formatted_messages.h"

namespace wg {

// Every call comes from the host's one thread, while the host is running a
// module call or handling an event; none may call back into the host's
// event methods (logon, type, ...). Texts are views valid only during the
// call: copy what must be kept. Channels are the host's channel numbers.
class Frontend {
public:
    virtual ~Frontend() = default;

    // host_send_output: the output buffer's text for the user at `channel`.
    virtual void text(int16_t channel, std::string_view text) = 0;

    // host_client_send: a client/server message for `channel`; app, kind and
    // recipient come from the header the module filled, `text` is the message.
    virtual void client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                        std::string_view text) = 0;

    // Whether this front end wants to know the messages behind the texts
    // (formatted, client_carrying); the host keeps no records otherwise.
    virtual bool carries_messages() const { return false; }

    // A message of the selected message file was formatted whole into the
    // output buffer (only when carries_messages).
    virtual void formatted(const FormattedMessage&) {}

    // host_client_send, with the formatted messages whose texts the message
    // carries, in order (only when carries_messages; else client is called).
    virtual void client_carrying(int16_t channel, std::string_view app, std::string_view kind,
                                 std::string_view recipient, std::string_view text,
                                 std::span<const FormattedMessage* const> messages) {
        (void)messages;
        client(channel, app, kind, recipient, text);
    }

    // host_client_reply: the acknowledgement of the message that `channel` sent.
    virtual void client_reply(int16_t channel) = 0;

    // The teleconference's own input routine received a line from `channel`.
    // `typed` is the line as the user typed it (cut and trimmed; empty when the
    // line did not come from typing), `line` the input line as the
    // teleconference finds it, rejoined (after the auction module saw it, a
    // prefix character may be gone). The live server runs its chat here.
    virtual void chat(int16_t channel, std::string_view typed, std::string_view line) = 0;

    // A client/server application entry's own handler received a message:
    // entry `app`, from `channel`, of `kind`, with `text`.
    virtual void csapp(std::string_view app, int16_t channel, std::string_view kind, std::string_view text) = 0;

    // host_console_status, and the host's own warnings (title "wgserver").
    virtual void console(std::string_view title, std::string_view text) = 0;

    // mail_send was called; the host delivers the mail itself afterwards.
    virtual void mail(std::string_view winner, std::string_view contact, std::string_view subject,
                      std::string_view body) = 0;

    // host_fatal: the run ends with exit status 3 as soon as this returns.
    virtual void fatal(std::string_view text) = 0;

    // A line typed while the session is in the host's menu (module 0).
    virtual void menu(int16_t channel, std::string_view line) = 0;

    // The process is about to exit (any status): write out what is buffered.
    virtual void flush() {}
};

}  // namespace wg

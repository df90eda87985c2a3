// What the host reports to the live server (Frontend): text for a channel, client messages, console lines.
#include "wgserver/live/live_server.h"

#include "wgserver/live/network_text.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/terminal_safe.h"

namespace wg::live {

void LiveServer::text(int16_t channel, std::string_view text) {
    WG_ON_THREAD(host_thread_);
    UserSession* session = session_at(channel);
    if (!session) {
        if (GuestSessions* guests = guests_.at(channel)) guests->guest_text(channel, text, false);
        return;
    }
    if (!last_network_text_ || text != last_text_) {
        last_text_.assign(text);
        last_network_text_ = std::make_shared<const std::string>(to_network_text(terminal_safe(text)));
    }
    session->connection().send(last_network_text_);
}

// Telnet sessions are text sessions; client/server messages are for guests.
void LiveServer::client(int16_t channel, std::string_view app, std::string_view kind, std::string_view,
                        std::string_view text) {
    if (GuestSessions* guests = guests_.at(channel)) guests->guest_client(channel, app, kind, text, {});
}

void LiveServer::formatted(const FormattedMessage& message) {
    if (GuestSessions* guests = guests_.sessions()) guests->guest_formatted(message);
}

void LiveServer::client_carrying(int16_t channel, std::string_view app, std::string_view kind, std::string_view,
                                 std::string_view text, std::span<const FormattedMessage* const> messages) {
    WG_ON_THREAD(host_thread_);
    if (GuestSessions* guests = guests_.at(channel)) guests->guest_client(channel, app, kind, text, messages);
}

void LiveServer::client_reply(int16_t) {}

// A talk message that the auction did not take is said in the teleconference.
void LiveServer::csapp(std::string_view, int16_t channel, std::string_view kind, std::string_view text) {
    if (equal_ignoring_case(kind, "sau:talk") || equal_ignoring_case(kind, "sau:sndtalk"))
        chat_.line(channel, text, text);
}

void LiveServer::chat(int16_t channel, std::string_view typed, std::string_view line) {
    chat_.line(channel, typed, line);
}

void LiveServer::console(std::string_view title, std::string_view text) { console_line(title, text); }

void LiveServer::mail(std::string_view winner, std::string_view, std::string_view subject, std::string_view) {
    console_line("mail for \"" + std::string(winner) + "\": " + std::string(subject));
}

void LiveServer::fatal(std::string_view text) {
    console_line("fatal", text);
    // The last lines an operator reads: who stopped the server, and where to look.
    console_line("the module " + host_->module_display_name() + " stopped the server; `wgserver check --dir " +
                 dir_.string() + "` names the file and line at fault (run it before AUCTION RELOAD, too)");
}

void LiveServer::menu(int16_t channel, std::string_view line) {
    WG_ON_THREAD(host_thread_);
    if (UserSession* session = session_at(channel)) session->menu_line(line);
}

}  // namespace wg::live

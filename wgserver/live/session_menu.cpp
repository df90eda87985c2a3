// The main menu of a telnet session: the teleconference, mail, settings, log-off.
#include "wgserver/live/user_session.h"

#include <ctime>

#include "wgserver/text/ascii.h"

namespace wg::live {

namespace {

constexpr const char* MENU =
    "\r\n"
    "Main menu\r\n"
    "  T  Teleconference (the auction room: /join auction)\r\n"
    "  M  Mail\r\n"
    "  S  Settings (terminal mode)\r\n"
    "  X  Log off\r\n"
    "Choice: ";

}  // namespace

void UserSession::show_menu() {
    state_ = State::Menu;
    send(MENU);
}

void UserSession::menu_line(std::string_view line) {
    std::string_view choice = trim_spaces(line);
    if (state_ == State::Mail) {
        if (!mail_ || !mail_->line(line)) {
            mail_.reset();
            show_menu();
        }
        return;
    }
    if (state_ == State::Settings) {
        settings_line(choice);
        return;
    }
    if (state_ != State::Menu) return;
    if (choice.empty()) {
        send("Choice: ");
    } else if (equal_ignoring_case(choice, "t")) {
        state_ = State::Chat;
        server_.enter_teleconference(*this);
    } else if (equal_ignoring_case(choice, "m")) {
        state_ = State::Mail;
        mail_ = std::make_unique<MailMenu>(
            server_.mailbox(), user_id_, [this](std::string_view text) { send(text); },
            [] { return std::time(nullptr); });
        mail_->start();
    } else if (equal_ignoring_case(choice, "s")) {
        show_settings();
    } else if (equal_ignoring_case(choice, "x")) {
        quit();
    } else {
        send("Please choose T, M, S or X.\r\nChoice: ");
    }
}

void UserSession::quit() {
    send("Goodbye, " + user_id_ + ".\r\n");
    server_.log_off(*this);
    state_ = State::Finished;
    connection_->close_after_output("");
}

}  // namespace wg::live

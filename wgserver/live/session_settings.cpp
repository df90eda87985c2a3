// A session's settings in the menu: the terminal mode, kept with the account.
#include "wgserver/live/user_session.h"

#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

namespace {

// The account attribute that keeps the user's terminal mode (terminal_mode.h's names).
constexpr std::string_view TERMINAL_ATTRIBUTE = "terminal";

}  // namespace

void UserSession::apply_terminal_setting() {
    std::optional<std::string> kept = server_.accounts().attribute(user_id_, TERMINAL_ATTRIBUTE);
    std::optional<TerminalMode> mode = kept ? terminal_mode_named(*kept) : std::nullopt;
    connection_->set_terminal_mode(mode.value_or(TerminalMode::Automatic));
}

void UserSession::show_settings() {
    std::optional<std::string> kept = server_.accounts().attribute(user_id_, TERMINAL_ATTRIBUTE);
    const TerminalMode mode = terminal_mode_named(kept.value_or("")).value_or(TerminalMode::Automatic);
    const char* chosen = mode == TerminalMode::Line        ? "line mode"
                         : mode == TerminalMode::Character ? "character mode"
                                                           : "automatic";
    std::string in_use = connection_->terminal_mode_in_use();
    state_ = State::Settings;
    send(std::string("\r\nTerminal mode: ") + chosen + (in_use.empty() ? "" : " (" + in_use + " now)") +
         ".\r\n"
         "  A  automatic: line mode for MUD clients and clients that echo what you type\r\n"
         "  C  character mode: the server echoes and edits your line (arrows, history)\r\n"
         "  L  line mode: your client echoes and edits the line\r\n"
         "Mode (A, C or L; Enter keeps it): ");
}

void UserSession::settings_line(std::string_view choice) {
    std::optional<TerminalMode> mode;
    if (equal_ignoring_case(choice, "a")) mode = TerminalMode::Automatic;
    if (equal_ignoring_case(choice, "c")) mode = TerminalMode::Character;
    if (equal_ignoring_case(choice, "l")) mode = TerminalMode::Line;
    if (!choice.empty() && !mode) {
        send("Please choose A, C or L, or just Enter.\r\nMode: ");
        return;
    }
    if (mode) {
        std::string error;
        if (!server_.accounts().set_attribute(user_id_, TERMINAL_ATTRIBUTE, terminal_mode_name(*mode), error)) {
            console_line("terminal mode of \"" + user_id_ + "\": " + error);
            send("Sorry, the setting could not be kept.\r\n");
        }
        connection_->set_terminal_mode(*mode);
        send("Terminal mode set.\r\n");
    }
    show_menu();
}

}  // namespace wg::live

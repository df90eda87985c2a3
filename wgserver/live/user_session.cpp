// One user from connection to log-off: log-on, registration, the menu and mail.
#include "wgserver/live/user_session.h"

#include <algorithm>
#include <ctime>

#include "wgserver/accounts/account_ban.h"
#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/accounts/registration.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/terminal_safe.h"

namespace wg::live {

namespace {

constexpr unsigned MAX_FAILURES = 3;
constexpr const char* NEW_USER_PROMPT = "Choose a password (at least 8 characters): ";
constexpr const char* CHANGE_PROMPT = "New password (at least 8 characters): ";
// The account attribute that keeps the user's terminal mode (terminal_mode.h's names).
constexpr std::string_view TERMINAL_ATTRIBUTE = "terminal";

constexpr const char* MENU =
    "\r\n"
    "Main menu\r\n"
    "  T  Teleconference (the auction room: /join auction)\r\n"
    "  M  Mail\r\n"
    "  S  Settings (terminal mode)\r\n"
    "  X  Log off\r\n"
    "Choice: ";

}  // namespace

UserSession::UserSession(SessionServer& server, std::shared_ptr<Connection> connection)
    : server_(server),
      connection_(std::move(connection)),
      timer_(server.io()),
      logon_timer_(server.io()),
      paced_(server.io(), server.input_rate(),
             {[this](std::string line) { handle_line(std::move(line)); },
              [this] { send(input_rate_notice(server_.input_rate()) + "\r\n"); },
              [this] {
                  send("\r\n*** Still typing too fast; disconnected.\r\n");
                  connection_->close_after_output("input flood for " +
                                                  std::to_string(server_.input_rate().flood_limit.count()) +
                                                  " seconds");
              }}) {}

UserSession::~UserSession() {
    wipe(password_);
    connection_->set_events(nullptr);
}

void UserSession::send(std::string_view text) { connection_->send(terminal_safe(text)); }

void UserSession::start() {
    connection_->set_events(this);
    std::string greeting = "\r\nWelcome to Gavelry.\r\n";
    if (server_.registration_allowed()) greeting += "New here? Type NEW as your user id to register.\r\n";
    send(greeting);
    ask_user_id();
    // A connection that never logs on must not keep its place for ever.
    logon_timer_.expires_after(server_.logon_timeout());
    logon_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        auto session = weak.lock();
        if (!ec && session) session->logon_overdue();
    });
}

void UserSession::logon_overdue() {
    if (logged_on() || state_ == State::Finished) return;
    send("\r\nLog-on took too long; disconnected.\r\n");
    state_ = State::Finished;
    connection_->close_after_output("no log-on within " + std::to_string(server_.logon_timeout().count()) +
                                    " seconds");
}

void UserSession::ask_user_id() {
    state_ = State::UserId;
    registering_ = false;
    send("User id: ");
}

void UserSession::ask_password(std::string_view prompt) {
    send(prompt);
    connection_->set_echo(false);
}

void UserSession::on_line(std::string line) { paced_.line(std::move(line)); }

void UserSession::handle_line(std::string line) {
    switch (state_) {
    case State::UserId: {
        std::string_view id = trim_spaces(line);
        if (id.empty()) {
            send("User id: ");
            return;
        }
        if (server_.registration_allowed() && equal_ignoring_case(id, "new")) {
            if (RegistrationRefusal refusal = server_.registration().refuse_address(connection_->peer_address())) {
                console_line("registration refused from " + connection_->peer_address() + ": " + refusal.text);
                send(refusal.text + "\r\n");
                ask_user_id();
                return;
            }
            registering_ = true;
            state_ = State::NewUserId;
            send("Choose a user id (1 to 29 letters, digits, _ - .): ");
            return;
        }
        user_id_ = std::string(id);
        state_ = State::Password;
        ask_password("Password: ");
        return;
    }
    case State::Password:
        connection_->set_echo(true);
        send("\r\n");
        check_password(line);
        return;
    case State::Checking:
        return;   // typed ahead while an answer is pending: dropped, it may hold a password
    case State::NewUserId:
        new_user_id(trim_spaces(line));
        return;
    case State::NewPassword:
    case State::NewPasswordAgain:
        connection_->set_echo(true);
        send("\r\n");
        password_twice(line, State::NewPassword, State::NewPasswordAgain, NEW_USER_PROMPT, &UserSession::add_account);
        return;
    case State::ChangePassword:
    case State::ChangePasswordAgain:
        connection_->set_echo(true);
        send("\r\n");
        password_twice(line, State::ChangePassword, State::ChangePasswordAgain, CHANGE_PROMPT,
                       &UserSession::store_new_password);
        return;
    case State::Mail:
        // Straight to the mail menu: the host's input line would lose the
        // blanks that begin a line of mail text.
        menu_line(line);
        return;
    case State::Menu:
    case State::Settings:
    case State::Chat:
        server_.type_line(*this, std::move(line));
        return;
    case State::Finished:
        return;
    }
}

void UserSession::check_password(std::string& password) {
    state_ = State::Checking;
    SharedSecret secret = share_secret(password);
    // A user id or an address that failed lately waits before it is checked again.
    std::chrono::milliseconds wait = server_.throttle().delay(user_id_, connection_->peer_address());
    if (wait.count() <= 0) {
        start_check(secret);
        return;
    }
    timer_.expires_after(wait);
    timer_.async_wait([weak = weak_from_this(), secret](const boost::system::error_code& ec) {
        auto session = weak.lock();
        if (!ec && session && session->state_ == State::Checking) session->start_check(secret);
    });
}

void UserSession::start_check(const SharedSecret& password) {
    const Account* account = server_.accounts().find(user_id_);
    std::string stored = account ? account->password_hash : std::string();
    server_.check_password_async(
        std::move(stored), password,
        [weak = weak_from_this(), server = &server_, user = user_id_, address = connection_->peer_address()](
            bool matches) {
            // Counted even when the connection is gone: hanging up early must not escape the throttle.
            if (matches) {
                server->throttle().succeeded(user, address);
            } else {
                server->throttle().failed(user, address);
                console_line("failed log-on as \"" + user + "\" from " + address);
            }
            auto session = weak.lock();
            if (session && session->state_ == State::Checking) session->password_checked(matches);
        });
}

void UserSession::password_checked(bool matches) {
    if (!matches) {
        after(server_.failed_logon_delay(), &UserSession::logon_failed);
        return;
    }
    const Account* account = server_.accounts().find(user_id_);
    if (!account) {   // removed in between
        logon_failed();
        return;
    }
    user_id_ = account->user_id;   // the spelling of the account
    if (user_id_needs_rename(user_id_)) {
        console_line("refused log-on of \"" + user_id_ + "\" from " + connection_->peer_address() +
                     ": the user id must be renamed first (wgserver user rename)");
        send("This user id cannot log on until an operator renames it; please ask the operator.\r\n");
        ask_user_id();
        return;
    }
    if (std::optional<std::string> banned = ban_refusal(*account, std::chrono::system_clock::now())) {
        console_line("refused log-on of banned \"" + user_id_ + "\" from " + connection_->peer_address());
        send(*banned + "\r\n");
        ask_user_id();
        return;
    }
    if (server_.user_is_on(user_id_) && !server_.can_take_over(user_id_)) {
        send(user_id_ + " is logged on already.\r\n");
        ask_user_id();
        return;
    }
    if (account->must_change_password) {
        send("You need a new password before you go on.\r\n");
        state_ = State::ChangePassword;
        ask_password(CHANGE_PROMPT);
        return;
    }
    enter_host(*account);
}

void UserSession::after(std::chrono::milliseconds delay, void (UserSession::*then)()) {
    timer_.expires_after(delay);
    timer_.async_wait([weak = weak_from_this(), then](const boost::system::error_code& ec) {
        auto session = weak.lock();
        if (!ec && session && session->state_ != State::Finished) ((*session).*then)();
    });
}

void UserSession::logon_failed() {
    // The same answer whether the user id exists or not.
    send("Wrong user id or password.\r\n");
    if (++failures_ >= MAX_FAILURES) {
        send("Too many failed log-ons; goodbye.\r\n");
        state_ = State::Finished;
        connection_->close_after_output("");
        return;
    }
    ask_user_id();
}

void UserSession::new_user_id(std::string_view id) {
    if (id.empty()) {
        ask_user_id();
        return;
    }
    // Asking which ids are taken is guessing too: it waits as a password does.
    held_ = std::string(id);
    state_ = State::Checking;
    after(server_.throttle().delay({}, connection_->peer_address()), &UserSession::check_new_user_id);
}

void UserSession::answer_held() {
    state_ = State::NewUserId;
    send(std::exchange(held_, {}));
}

void UserSession::check_new_user_id() {
    const std::string id = std::exchange(held_, {});
    state_ = State::NewUserId;
    using Why = RegistrationRefusal::Why;
    RegistrationRefusal refusal = server_.registration().refuse_user_id(id, connection_->peer_address());
    switch (refusal.why) {
    case Why::none:
        break;
    case Why::user_id:
        send(refusal.text + "\r\nChoose a user id: ");
        return;
    case Why::taken:
        // As slow as a wrong password, so that ids cannot be listed quickly.
        held_ = refusal.text + " Choose another: ";
        state_ = State::Checking;
        after(server_.failed_logon_delay(), &UserSession::answer_held);
        return;
    case Why::closed:
    case Why::too_many:
    case Why::password:
    case Why::failed:
        send(refusal.text + "\r\n");
        ask_user_id();
        return;
    }
    user_id_ = std::string(id);
    state_ = State::NewPassword;
    ask_password(NEW_USER_PROMPT);
}

bool UserSession::acceptable_password(std::string_view password) {
    RegistrationRefusal refusal = Registration::refuse_password(password);
    if (!refusal) return true;
    send(refusal.text + "\r\n");
    return false;
}

// Registration and a required change alike: the password twice, then its
// hash off the event loop, handed to `hashed` back on it.
void UserSession::password_twice(std::string& password, State first, State again, const char* prompt,
                                 void (UserSession::*hashed)(std::string hash, std::string error)) {
    if (state_ == first) {
        if (!acceptable_password(password)) {
            wipe(password);
            ask_password(prompt);
            return;
        }
        password_ = password;   // a copy, not a move: the moved-from string may keep the characters
        wipe(password);
        state_ = again;
        ask_password("The same password again: ");
        return;
    }
    bool same = password == password_;
    wipe(password);
    if (!same) {
        wipe(password_);
        send("The two did not match.\r\n");
        state_ = first;
        ask_password(prompt);
        return;
    }
    state_ = State::Checking;
    server_.hash_password_async(share_secret(password_), [weak = weak_from_this(), hashed](std::string hash,
                                                                                           std::string error) {
        auto session = weak.lock();
        if (session && session->state_ == State::Checking) ((*session).*hashed)(std::move(hash), std::move(error));
    });
}

void UserSession::add_account(std::string hash, std::string error) {
    RegistrationRefusal refusal = server_.registration().create(user_id_, hash, connection_->peer_address(), error);
    if (refusal) {
        if (refusal.why == RegistrationRefusal::Why::failed) console_line("registering \"" + user_id_ + "\": " + error);
        send(refusal.text + "\r\n");
        ask_user_id();
        return;
    }
    console_line("registered new user \"" + user_id_ + "\" from " + connection_->peer_address());
    const Account* account = server_.accounts().find(user_id_);
    if (!account) {
        ask_user_id();
        return;
    }
    send("Welcome aboard, " + user_id_ + "!\r\n");
    enter_host(*account);
}

void UserSession::store_new_password(std::string hash, std::string error) {
    bool changed = !hash.empty() && server_.accounts().set_password_hash(user_id_, hash, false, error);
    if (!changed) {
        console_line("new password for \"" + user_id_ + "\": " + error);
        send("Sorry, the password could not be changed.\r\n");
        state_ = State::Finished;
        connection_->close_after_output("");
        return;
    }
    console_line("\"" + user_id_ + "\" chose a new password");
    send("Password changed.\r\n");
    const Account* account = server_.accounts().find(user_id_);
    if (!account) {
        ask_user_id();
        return;
    }
    enter_host(*account);
}

void UserSession::enter_host(const Account& account) {
    user_id_ = account.user_id;
    // Asked again: another connection may have logged on while this one chose a password.
    if (server_.user_is_on(user_id_)) {
        // A telnet session left behind (a dropped connection, another
        // terminal) is taken over, as the page takes over a second tab.
        if (std::optional<TakeOver> taken = server_.take_over(*this)) {
            if (account.is_operator()) paced_.lift();
            resume(*taken);
            return;
        }
        send(user_id_ + " is logged on already.\r\n");
        ask_user_id();
        return;
    }
    connection_->set_label(user_id_);
    apply_terminal_setting();
    if (account.is_operator()) paced_.lift();
    logon_timer_.cancel();
    logon_slot_.release();
    state_ = State::Menu;
    send("\r\nHello, " + user_id_ + ".\r\n");
    channel_ = server_.log_on(*this, account);
    if (!channel_) {
        send("Sorry, every line is busy. Please try again later.\r\n");
        state_ = State::Finished;
        connection_->close_after_output("no free channel");
        return;
    }
    console_line("log-on: " + connection_->describe() + " on channel " + std::to_string(*channel_));
    show_menu();
}

void UserSession::resume(const TakeOver& taken) {
    connection_->set_label(user_id_);
    logon_timer_.cancel();
    logon_slot_.release();
    apply_terminal_setting();
    channel_ = taken.channel;
    send("\r\nWelcome back, " + user_id_ + ". Your earlier connection has been closed.\r\n");
    if (taken.in_teleconference) {
        state_ = State::Chat;
        send("You are in " + taken.room + " in the Teleconference.\r\n");
        return;
    }
    show_menu();
}

void UserSession::handed_over() {
    state_ = State::Finished;
    channel_.reset();
    timer_.cancel();
}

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
        mail_ = std::make_unique<MailMenu>(server_.mailbox(), user_id_, [this](std::string_view text) { send(text); },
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

void UserSession::remove(std::string_view why) {
    if (state_ == State::Finished) return;
    send("\r\n*** " + std::string(why) + "\r\n");
    if (channel_) server_.log_off(*this);
    state_ = State::Finished;
    connection_->close_after_output(why);
}

void UserSession::on_closed() {
    state_ = State::Finished;
    paced_.stop();
    wipe(password_);
    server_.closed(*this);
}

}  // namespace wg::live

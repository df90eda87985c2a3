// A session's log-on: the user id and password asked, checked off the loop, and the host entered or an earlier session taken over.
#include "wgserver/live/user_session.h"

#include "wgserver/accounts/account_ban.h"
#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

namespace {

constexpr unsigned MAX_FAILURES = 3;

}  // namespace

void UserSession::ask_user_id() {
    state_ = State::UserId;
    send("User id: ");
}

void UserSession::ask_password(std::string_view prompt) {
    send(prompt);
    connection_->set_echo(false);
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
    boost::asio::steady_timer& timer = delay_timer();
    timer.expires_after(wait);
    timer.async_wait([weak = weak_from_this(), secret](const boost::system::error_code& ec) {
        auto session = weak.lock();
        if (!ec && session && session->state_ == State::Checking) session->start_check(secret);
    });
}

void UserSession::start_check(const SharedSecret& password) {
    const Account* account = server_.accounts().find(user_id_);
    std::string stored = account ? account->password_hash : std::string();
    server_.check_password_async(std::move(stored), password,
                                 [weak = weak_from_this(), server = &server_, user = user_id_,
                                  address = connection_->peer_address()](bool matches) {
                                     // Counted even when the connection is gone: hanging up early must not escape the throttle.
                                     if (matches) {
                                         server->throttle().succeeded(user, address);
                                     } else {
                                         server->throttle().failed(user, address);
                                         console_line("failed log-on as \"" + user + "\" from " + address);
                                     }
                                     auto session = weak.lock();
                                     if (session && session->state_ == State::Checking)
                                         session->password_checked(matches);
                                 });
}

void UserSession::password_checked(bool matches) {
    if (!matches) {
        after(server_.failed_logon_delay(), &UserSession::logon_failed);
        return;
    }
    const Account* account = server_.accounts().find(user_id_);
    if (!account) {  // removed in between
        logon_failed();
        return;
    }
    user_id_ = account->user_id;  // the spelling of the account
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

void UserSession::logon_failed() {
    // The same answer whether the user id exists or not.
    send("Wrong user id or password.\r\n");
    if (++steps().failures >= MAX_FAILURES) {
        send("Too many failed log-ons; goodbye.\r\n");
        state_ = State::Finished;
        connection_->close_after_output("");
        return;
    }
    ask_user_id();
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
    logged_on_now();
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
    logged_on_now();
    apply_terminal_setting();
    channel_ = taken.channel;
    send("\r\nWelcome back, " + user_id_ + ". Your earlier connection has been closed.\r\n");
    if (!taken.missed.empty()) send(taken.missed);
    if (taken.in_teleconference) {
        state_ = State::Chat;
        send("You are in " + taken.room + " in the Teleconference.\r\n");
        return;
    }
    show_menu();
}

}  // namespace wg::live

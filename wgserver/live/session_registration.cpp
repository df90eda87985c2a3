// Registration and a password change in a telnet session: a new user id checked, a new password typed twice and hashed.
#include "wgserver/live/user_session.h"

#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/accounts/registration.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

void UserSession::new_user_id(std::string_view id) {
    if (id.empty()) {
        ask_user_id();
        return;
    }
    // Asking which ids are taken is guessing too: it waits as a password does.
    steps().held = std::string(id);
    state_ = State::Checking;
    after(server_.throttle().delay({}, connection_->peer_address()), &UserSession::check_new_user_id);
}

void UserSession::answer_held() {
    state_ = State::NewUserId;
    send(std::exchange(steps().held, {}));
}

void UserSession::check_new_user_id() {
    const std::string id = std::exchange(steps().held, {});
    state_ = State::NewUserId;
    using Why = RegistrationRefusal::Why;
    RegistrationRefusal refusal = server_.registration().refuse_user_id(id, connection_->peer_address());
    switch (refusal.why) {
    case Why::None:
        break;
    case Why::UserId:
        send(refusal.text + "\r\nChoose a user id: ");
        return;
    case Why::Taken:
        // As slow as a wrong password, so that ids cannot be listed quickly.
        steps().held = refusal.text + " Choose another: ";
        state_ = State::Checking;
        after(server_.failed_logon_delay(), &UserSession::answer_held);
        return;
    case Why::Closed:
    case Why::TooMany:
    case Why::Password:
    case Why::Failed:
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
        steps().password = password;  // a copy, not a move: the moved-from string may keep the characters
        wipe(password);
        state_ = again;
        ask_password("The same password again: ");
        return;
    }
    bool same = password == steps().password;
    wipe(password);
    if (!same) {
        wipe(steps().password);
        send("The two did not match.\r\n");
        state_ = first;
        ask_password(prompt);
        return;
    }
    state_ = State::Checking;
    server_.hash_password_async(share_secret(steps().password),
                                [weak = weak_from_this(), hashed](std::string hash, std::string error) {
                                    auto session = weak.lock();
                                    if (session && session->state_ == State::Checking)
                                        ((*session).*hashed)(std::move(hash), std::move(error));
                                });
}

void UserSession::add_account(std::string hash, std::string error) {
    RegistrationRefusal refusal = server_.registration().create(user_id_, hash, connection_->peer_address(), error);
    if (refusal) {
        if (refusal.why == RegistrationRefusal::Why::Failed) console_line("registering \"" + user_id_ + "\": " + error);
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

}  // namespace wg::live

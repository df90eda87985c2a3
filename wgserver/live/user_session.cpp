// One user from connection to log-off: the session's life and its lines to the state they are for.
#include "wgserver/live/user_session.h"

#include "wgserver/accounts/registration.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/terminal_safe.h"

namespace wg::live {

// paced_ gets three callbacks: one for a line to be handled, one that tells the user the input
// rate, and one that ends the connection of a user who goes on flooding. They capture this, as
// weak_from_this gives nothing yet while the constructor runs. on_closed stops paced_.
UserSession::UserSession(SessionServer& server, std::shared_ptr<ConnectionHandle> connection)
    : server_(server),
      connection_(std::move(connection)),
      paced_(server.io(), server.input_rate(),
             {[this](std::string line) { handle_line(std::move(line)); },
              [this] { send(input_rate_notice(server_.input_rate()) + "\r\n"); },
              [this] {
                  send("\r\n*** Still typing too fast; disconnected.\r\n");
                  connection_->close_after_output(
                      "input flood for " + std::to_string(server_.input_rate().flood_limit.count()) + " seconds");
              }}) {}

// The connection is shared and may outlive the session, so its pointer back to the session is
// cleared here.
UserSession::~UserSession() {
    wipe_password();
    connection_->set_events(nullptr);
}

void UserSession::send(std::string_view text) { connection_->send(terminal_safe(text)); }

// The session must already be owned by a shared_ptr, or weak_from_this below yields nothing and
// the log-on limit has no effect.
void UserSession::start() {
    connection_->set_events(this);
    std::string greeting = "\r\nWelcome to Gavelry.\r\n";
    if (server_.registration_allowed()) greeting += "New here? Type NEW as your user id to register.\r\n";
    send(greeting);
    ask_user_id();
    // A connection that never logs on must not keep its place for ever.
    auto& logon_timer = steps().logon_timer;
    logon_timer = std::make_unique<boost::asio::steady_timer>(server_.io());
    logon_timer->expires_after(server_.logon_timeout());
    // The weak pointer keeps a waiting timer from holding a closed session alive. Destroying the
    // timer at log-on ends the wait with an error code, which is why ec is tested.
    logon_timer->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        auto session = weak.lock();
        if (!ec && session) session->logon_overdue();
    });
}

// No log-on timer is started: setting channel_ makes the session logged on from here.
void UserSession::adopt(std::string user_id, int16_t channel, bool in_teleconference) {
    connection_->set_events(this);
    user_id_ = std::move(user_id);
    connection_->set_label(user_id_);
    if (const Account* account = server_.accounts().find(user_id_); account && account->is_operator()) paced_.lift();
    channel_ = channel;
    state_ = in_teleconference ? State::Chat : State::Menu;
}

void UserSession::logon_overdue() {
    // Asked again here, because a timer that has already expired can have its handler queued when
    // the log-on succeeds, and cancelling no longer stops it.
    if (logged_on() || state_ == State::Finished) return;
    send("\r\nLog-on took too long; disconnected.\r\n");
    state_ = State::Finished;
    connection_->close_after_output("no log-on within " + std::to_string(server_.logon_timeout().count()) + " seconds");
}

// Lines pass through paced_ first and come back to handle_line by the callback given in the
// constructor.
void UserSession::on_line(std::string line) { paced_.line(std::move(line)); }

void UserSession::handle_line(std::string line) {
    switch (state_) {
    case State::UserId: {
        std::string_view id = trim_spaces(line);
        if (id.empty()) {
            send("User id: ");
            return;
        }
        // Where registration is not allowed, "new" is taken as an ordinary user id.
        if (server_.registration_allowed() && equal_ignoring_case(id, "new")) {
            if (RegistrationRefusal refusal = server_.registration().refuse_address(connection_->peer_address())) {
                console_line("registration refused from " + connection_->peer_address() + ": " + refusal.text);
                send(refusal.text + "\r\n");
                ask_user_id();
                return;
            }
            state_ = State::NewUserId;
            send("Choose a user id (1 to 29 letters, digits, _ - .): ");
            return;
        }
        // The id is not looked up at this point, so an unknown one is asked for a password like
        // any other.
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
        return;  // typed ahead while an answer is pending: dropped, it may hold a password
    case State::NewUserId:
        new_user_id(trim_spaces(line));
        return;
    case State::NewPassword:
    case State::NewPasswordAgain:
        connection_->set_echo(true);
        send("\r\n");
        // Registration and the change of password share password_twice; they differ in the two
        // states, the prompt and the method that receives the hash.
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

// Makes the steps on first use. wipe_password and handed_over test steps_ directly, so that they
// do not create them just to clear them. A reference from here is dead after logged_on_now.
UserSession::Steps& UserSession::steps() {
    if (!steps_) steps_ = std::make_unique<Steps>();
    return *steps_;
}

boost::asio::steady_timer& UserSession::delay_timer() {
    auto& timer = steps().timer;
    if (!timer) timer = std::make_unique<boost::asio::steady_timer>(server_.io());
    return *timer;
}

void UserSession::logged_on_now() {
    // Destroying a timer cancels its wait; the handlers hold the session
    // weakly. A password entered twice has been hashed (and wiped) by now.
    wipe_password();
    steps_.reset();
}

void UserSession::wipe_password() {
    if (steps_) wipe(steps_->password);
}

// All delays share one timer, and setting a new expiry cancels the wait before it: at most one
// delayed step is pending, and a second call replaces the first.
void UserSession::after(std::chrono::milliseconds delay, void (UserSession::*then)()) {
    boost::asio::steady_timer& timer = delay_timer();
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this(), then](const boost::system::error_code& ec) {
        auto session = weak.lock();
        if (!ec && session && session->state_ != State::Finished) ((*session).*then)();
    });
}

// channel_ is emptied without log_off, as the channel lives on in the new session. With the state
// Finished, a later remove returns at once and lines still arriving are dropped.
void UserSession::handed_over() {
    state_ = State::Finished;
    channel_.reset();
    if (steps_) steps_->timer.reset();
}

void UserSession::remove(std::string_view why) {
    // A second call does nothing, so the user is told once and logged off once.
    if (state_ == State::Finished) return;
    send("\r\n*** " + std::string(why) + "\r\n");
    if (channel_) server_.log_off(*this);
    state_ = State::Finished;
    connection_->close_after_output(why);
}

void UserSession::on_closed() {
    state_ = State::Finished;
    paced_.stop();
    wipe_password();
    // This stays last: the server forgets the session here, which may release the last reference
    // to it, so no member may be touched afterwards.
    server_.closed(*this);
}

}  // namespace wg::live

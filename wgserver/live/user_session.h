// One user from connection to log-off: log-on, registration, the menu and mail.
// (user_session.cpp: its life and lines; session_logon, session_registration,
// session_menu and session_settings: the rest, one concern to a file.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>

#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/login_throttle.h"
#include "wgserver/accounts/registration.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/live/mail_menu.h"
#include "wgserver/net/connection_handle.h"
#include "wgserver/net/paced_lines.h"
#include "wgserver/net/pending_logons.h"

namespace wg::live {

class UserSession;

// What a session that takes another over carries on with.
struct TakeOver {
    int16_t channel = -1;
    bool in_teleconference = false;
    std::string room;    // the teleconference channel, when in it
    std::string missed;  // what the earlier connection was sent but could not show, marked
};

// What a session needs of the server around it.
class SessionServer {
public:
    virtual ~SessionServer() = default;
    virtual boost::asio::io_context& io() = 0;
    virtual AccountStore& accounts() = 0;
    virtual LoginThrottle& throttle() = 0;
    virtual bool registration_allowed() const = 0;
    virtual Registration& registration() = 0;
    virtual std::chrono::milliseconds failed_logon_delay() const = 0;
    virtual InputRateSettings input_rate() const = 0;
    // From connect to log-on at most; then the connection is closed.
    virtual std::chrono::seconds logon_timeout() const = 0;
    virtual bool user_is_on(std::string_view user_id) const = 0;
    // Whether the user is on by telnet, in a session that a new log-on may take over.
    virtual bool can_take_over(std::string_view user_id) const = 0;
    // The user's earlier telnet session is told, closed, and its host
    // channel handed to `fresh`, which goes on where it was. Nothing when
    // there is no such session.
    virtual std::optional<TakeOver> take_over(UserSession& fresh) = 0;
    // Logs the account on to the host (channel hook, slot 1 of every module);
    // nothing when every channel is taken.
    virtual std::optional<int16_t> log_on(UserSession& session, const Account& account) = 0;
    // The user typed a line after log-on: the host hands it to the module the
    // session is in (the menu comes back through menu_line).
    virtual void type_line(UserSession& session, std::string line) = 0;
    // Puts the session into the teleconference (after the current host call).
    virtual void enter_teleconference(UserSession& session) = 0;
    // Ends the session's host log-on, once; a second call does nothing.
    virtual void log_off(UserSession& session) = 0;
    // The connection has closed: log-off, then the server forgets the session.
    virtual void closed(UserSession& session) = 0;
    // Every user's mail, for the menu's Mail.
    virtual const Mailbox& mailbox() const = 0;
    // Password work off the event loop (yescrypt takes tens of milliseconds);
    // `done` runs later on the loop, outside any host call. It may outlive its
    // caller's session, so it holds the session weakly.
    // Does the password match stored_hash (empty: no such account)?
    virtual void check_password_async(std::string stored_hash, SharedSecret password,
                                      std::function<void(bool matches)> done) = 0;
    // A new hash of the password; an empty hash with the error on failure.
    virtual void hash_password_async(SharedSecret password,
                                     std::function<void(std::string hash, std::string error)> done) = 0;
};

class UserSession final : public ConnectionEvents, public std::enable_shared_from_this<UserSession> {
public:
    UserSession(SessionServer& server, std::shared_ptr<ConnectionHandle> connection);
    ~UserSession() override;

    // Greets the user and asks for a user id.
    void start();
    // Instead of start(): a session the room's last core held, on a
    // connection its edge kept, goes on logged on at `channel` (in the
    // teleconference or the menu), with nothing said.
    void adopt(std::string user_id, int16_t channel, bool in_teleconference);

    void on_line(std::string line) override;
    void on_closed() override;

    // A line typed while the session is in the host's menu.
    void menu_line(std::string_view line);
    // Shows the menu (also when the user comes back from the teleconference).
    void show_menu();
    void entered_teleconference() { state_ = State::Chat; }
    bool in_teleconference() const { return state_ == State::Chat; }
    // This session was taken over by a new log-on of its user: it ends
    // without logging off the host, whose channel the new one has now.
    void handed_over();
    // The connection's place among its address's pending log-ons, given back at log-on.
    void hold_logon_slot(PendingLogons::Slot slot) { steps().logon_slot = std::move(slot); }

    ConnectionHandle& connection() { return *connection_; }
    bool logged_on() const { return channel_.has_value(); }
    std::optional<int16_t> channel() const { return channel_; }
    void logged_off() { channel_.reset(); }
    const std::string& user_id() const { return user_id_; }
    // The connection closed: the server logs the session off and forgets it.

    // Everything a session says may carry a user id or mail: filtered for the terminal.
    void send(std::string_view text);
    // The server ends the session (an operator's /kick, the account gone):
    // `why` is the user's last line, then log-off and the connection closes.
    void remove(std::string_view why);

private:
    enum class State {
        UserId,
        Password,
        Checking,  // a password is being checked or hashed, or the delay before an answer
        NewUserId,
        NewPassword,
        NewPasswordAgain,
        ChangePassword,
        ChangePasswordAgain,
        Menu,      // logged on: every line goes to the host
        Mail,      // in the menu, the mail list shown: a number reads one
        Chat,      // in the teleconference
        Settings,  // in the menu, the settings shown: a letter chooses the terminal mode
        Finished,
    };

    void handle_line(std::string line);
    void ask_user_id();
    void ask_password(std::string_view prompt);
    void check_password(std::string& password);
    void start_check(const SharedSecret& password);
    void password_checked(bool matches);
    void logon_failed();
    void new_user_id(std::string_view id);
    void check_new_user_id();
    void answer_held();
    void logon_overdue();
    void password_twice(std::string& password, State first, State again, const char* prompt,
                        void (UserSession::*hashed)(std::string hash, std::string error));
    void add_account(std::string hash, std::string error);
    void store_new_password(std::string hash, std::string error);
    bool acceptable_password(std::string_view password);
    void enter_host(const Account& account);
    void resume(const TakeOver& taken);
    void apply_terminal_setting();
    void show_settings();
    void settings_line(std::string_view choice);
    void after(std::chrono::milliseconds delay, void (UserSession::*then)());

    void quit();

    static constexpr const char* NEW_USER_PROMPT = "Choose a password (at least 8 characters): ";
    static constexpr const char* CHANGE_PROMPT = "New password (at least 8 characters): ";

    SessionServer& server_;
    std::shared_ptr<ConnectionHandle> connection_;
    State state_ = State::UserId;
    std::string user_id_;
    std::optional<int16_t> channel_;
    // While in the menu's Mail; on the heap, as most sessions never open it.
    std::unique_ptr<MailMenu> mail_;

    // What a session holds only on its way in (log-on, registration) or
    // while a password is changed: made when first needed and let go at
    // log-on, so that a member in the room holds none of it.
    struct Steps {
        std::string password;  // the first entry of a new password, until it is repeated
        std::string held;      // a user id being checked, then the answer waiting its delay
        unsigned failures = 0;
        PendingLogons::Slot logon_slot;
        std::unique_ptr<boost::asio::steady_timer> timer;
        std::unique_ptr<boost::asio::steady_timer> logon_timer;
    };
    Steps& steps();
    boost::asio::steady_timer& delay_timer();
    // At log-on: the steps go, the timers' waits and the place among the
    // address's pending log-ons with them.
    void logged_on_now();
    void wipe_password();
    std::unique_ptr<Steps> steps_;
    PacedLines paced_;
};

}  // namespace wg::live

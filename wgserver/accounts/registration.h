// Registration of new accounts: the one set of checks that telnet's NEW and
// the page's register both go through, so the two can never disagree.
#pragma once

#include <string>
#include <string_view>

#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/login_throttle.h"
#include "wgserver/accounts/registration_limit.h"

namespace wg {

// Why a step of registration was refused, and what to tell the user (one
// sentence, no line end). Empty: the step may go on.
struct RegistrationRefusal {
    enum class Why { None, Closed, TooMany, UserId, Taken, Password, Failed };
    Why why = Why::None;
    std::string text;
    explicit operator bool() const { return why != Why::None; }
};

class Registration {
public:
    struct Settings {
        bool allowed = true;    // --no-registration turns it off
        unsigned per_hour = 3;  // new accounts per address and hour; 0: no limit
    };

    Registration(AccountStore& accounts, LoginThrottle& throttle, Settings settings)
        : accounts_(accounts), throttle_(throttle), settings_(settings), limit_(settings.per_hour) {}

    bool allowed() const { return settings_.allowed; }
    unsigned per_hour() const { return settings_.per_hour; }

    // Each check gives the refusal, empty when the step may go on. Every
    // refusal but a closed registration counts as a failed log-on of that address in the
    // throttle: refusals tell which ids exist, and a flood of them is a flood
    // of guesses.

    // Before anything is chosen: registration open, and the address under its limit.
    RegistrationRefusal refuse_address(std::string_view address);
    // The user id chosen: the rule, then taken or not.
    RegistrationRefusal refuse_user_id(std::string_view user_id, std::string_view address);
    // The password chosen (not counted in the throttle: the user typed it twice for nothing else).
    static RegistrationRefusal refuse_password(std::string_view password);

    // Makes the account from a hash made off the event loop, checking again
    // what may have changed meanwhile. A store
    // failure is refused as `failed`, with the reason for the console in `error`.
    RegistrationRefusal create(std::string_view user_id, std::string_view hash, std::string_view address,
                               std::string& error);

private:
    RegistrationRefusal refused(std::string_view user_id, std::string_view address, RegistrationRefusal::Why why,
                                std::string text);

    AccountStore& accounts_;
    LoginThrottle& throttle_;
    Settings settings_;
    RegistrationLimit limit_;
};

}  // namespace wg

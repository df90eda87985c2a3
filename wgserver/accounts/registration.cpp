// Registration of new accounts: the checks that telnet and the page share.
#include "wgserver/accounts/registration.h"

#include "wgserver/accounts/new_account_rules.h"

namespace wg {

using Why = RegistrationRefusal::Why;

// Counts the refusal in the throttle before building it; Closed, Password and Failed refusals are
// built directly and skip this.
RegistrationRefusal Registration::refused(std::string_view user_id, std::string_view address, Why why,
                                          std::string text) {
    throttle_.failed(user_id, address);
    return RegistrationRefusal{why, std::move(text)};
}

RegistrationRefusal Registration::refuse_address(std::string_view address) {
    if (!settings_.allowed)
        return {Why::Closed, "This server does not take new registrations; ask its operator for an account."};
    // No id is passed on, even when refuse_user_id calls this. With per_hour 3, a fourth account
    // within the hour is refused.
    if (!limit_.allows(address))
        return refused({}, address, Why::TooMany, "Too many new accounts from your address; please try again later.");
    return {};
}

RegistrationRefusal Registration::refuse_user_id(std::string_view user_id, std::string_view address) {
    // A refusal from here is returned as it is: refuse_address has already counted it, and
    // refused() would count it twice.
    if (RegistrationRefusal refusal = refuse_address(address)) return refusal;
    if (!valid_new_user_id(user_id)) return refused(user_id, address, Why::UserId, USER_ID_RULE);
    if (reserved_user_id(user_id)) return refused(user_id, address, Why::UserId, RESERVED_USER_ID_TEXT);
    if (accounts_.find(user_id)) return refused(user_id, address, Why::Taken, "That user id is taken.");
    return {};
}

RegistrationRefusal Registration::refuse_password(std::string_view password) {
    if (const char* why = new_password_problem(password))
        return {Why::Password, std::string("That password will not do: ") + why + "."};
    return {};
}

RegistrationRefusal Registration::create(std::string_view user_id, std::string_view hash, std::string_view address,
                                         std::string& error) {
    // Two registrations of one id can both pass the earlier check while their hashes are being
    // made; the second to get here is told Taken.
    if (RegistrationRefusal refusal = refuse_user_id(user_id, address)) return refusal;
    // An empty hash stops before the store is called, so `error` stays as the caller left it.
    if (hash.empty() || !accounts_.add_hashed(user_id, hash, 0, true, false, error))
        return {Why::Failed, "Sorry, the account could not be made."};
    // Only an account really made uses up the address's hourly allowance.
    limit_.registered(address);
    return {};
}

}  // namespace wg

// First start: an operator account when the user file has none.
#include "wgserver/accounts/first_operator.h"

#include <unistd.h>

#include <system_error>

#include "wgserver/accounts/secrets.h"
#include "wgserver/text/file_write.h"

namespace wg {

// Gives a store without an operator its first one, with a random password left in a file for
// whoever runs the host. The store is refreshed first, so an operator added by another process
// counts. The password goes to the secret file before the account is added, and a failed add
// removes that file again. Each failure returns Failed with its reason in message, while Present
// leaves message empty.
EnsureOperator ensure_operator(AccountStore& store, const std::filesystem::path& secret_file, std::string& message) {
    message.clear();
    std::string error;
    if (!store.refresh(error)) {
        message = error;
        return EnsureOperator::Failed;
    }
    if (store.has_operator()) return EnsureOperator::Present;
    // find() ignores case, so an existing "sysop" also stops here: holding the name does not turn
    // an ordinary user into an operator.
    if (const Account* taken = store.find(FIRST_OPERATOR_ID)) {
        message = "There is no operator account, and the user id \"" + taken->user_id +
                  "\" is taken by a user without operator rights; make an operator with `wgserver user op NAME`.";
        return EnsureOperator::Failed;
    }
    std::optional<std::string> made = random_password(error);
    if (!made) {
        message = "Cannot make the first operator's password: " + error;
        return EnsureOperator::Failed;
    }
    std::string password = std::move(*made);
    wipe(*made);
    std::string secret = std::string("user: ") + FIRST_OPERATOR_ID + "\npassword: " + password + "\n";
    // The secret first: an account whose password nobody knows would be worse
    // than none, since it would stop the next start from making one.
    bool written = replace_file(secret_file, secret, error);
    wipe(secret);
    if (!written) {
        wipe(password);
        message = "Cannot write the first operator's password: " + error;
        return EnsureOperator::Failed;
    }
    bool added = store.add(FIRST_OPERATOR_ID, password, ACCOUNT_FLAG_OPERATOR, true, true, error);
    wipe(password);
    // Without the account the file would show a password that opens nothing, so it goes too.
    if (!added) {
        ::unlink(secret_file.c_str());
        message = "Cannot create the first operator account: " + error;
        return EnsureOperator::Failed;
    }
    // The error_code form reports a failure instead of throwing; the account exists by now, so the
    // path as given will do for the message.
    std::error_code ec;
    std::filesystem::path shown = std::filesystem::absolute(secret_file, ec);
    if (ec) shown = secret_file;
    message = std::string("No operator account: created the operator \"") + FIRST_OPERATOR_ID +
              "\". Its password is in " + shown.string() + " (readable by this user only). Log on as " +
              FIRST_OPERATOR_ID + ", choose a new password when asked, then delete that file.";
    return EnsureOperator::Created;
}

}  // namespace wg

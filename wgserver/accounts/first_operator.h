// First start: an operator account when the user file has none.
#pragma once

#include <filesystem>
#include <string>

#include "wgserver/accounts/accounts.h"

namespace wg {

// When the store has no operator account, creates "Sysop" (operator, table
// access, must change password) with a random password, writes that password
// to secret_file (mode 0600, replacing any file there by rename) and puts a
// console message naming the file, never the password, into message. With an
// operator present nothing happens and message is empty. The secret file
// holds two lines: "user: Sysop" and "password: ...".
enum class EnsureOperator { Present, Created, Failed };
inline constexpr const char* FIRST_OPERATOR_ID = "Sysop";
EnsureOperator ensure_operator(AccountStore& store, const std::filesystem::path& secret_file, std::string& message);

}  // namespace wg

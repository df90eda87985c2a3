// The user file's text: one account a line (accounts.h shows the format),
// parsed with errors "FILE:LINE: what is wrong", and the text written back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wgserver/accounts/accounts.h"

namespace wg {

// Parses the whole file's text; `name` names it in errors. On error `out`
// is left as it was.
bool parse_users_file(const std::string& name, std::string_view text, std::vector<Account>& out, std::string& error);

// The accounts whose ids must be renamed before they may log on
// (user_id_needs_rename), each "NAME:LINE: user id "ID": why", in file order.
std::vector<std::string> ids_to_rename(const std::string& name, std::string_view text);

// The file's text for `accounts`, its header comment first.
std::string format_users_file(const std::vector<Account>& accounts);

// A crypt(3) text as the file holds it: printable, no ':', beginning with
// '$', or with '!' or '*' for a locked account.
bool valid_hash_text(std::string_view hash);

}  // namespace wg

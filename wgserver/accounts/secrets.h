// Secrets in memory: passwords wiped after use, shared between threads in
// one wiped copy, and new random passwords.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace wg {

// Overwrites the string's characters (explicit_bzero), then empties it.
void wipe(std::string& secret);

// A password on its way between threads: one heap copy, wiped when the last
// owner lets go. The argument is wiped.
using SharedSecret = std::shared_ptr<const std::string>;
SharedSecret share_secret(std::string& secret);

// A random password of 16 characters from a cryptographic source (getrandom),
// from an alphabet without look-alike characters. Wipe it (wipe()) when done.
// Nothing, with `error` set, when the system gives no random bytes.
std::optional<std::string> random_password(std::string& error);

}  // namespace wg

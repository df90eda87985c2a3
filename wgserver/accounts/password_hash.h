// Password hashing with yescrypt through crypt(3): the costly halves of the
// account store's password work, as pure functions that any thread may call.
// The live server runs them off its event loop and applies the result to the
// store on the loop (add_hashed, set_password_hash).
#pragma once

#include <string>
#include <string_view>

namespace wg {

// A new yescrypt hash of the password, or an empty string with `error` set
// (also for a password that AccountStore::password_problem refuses).
std::string hash_password(std::string_view password, std::string& error);

// Whether this system's crypt(3) makes and checks yescrypt hashes, tried
// once: false with `error` set when it does not. Also makes the hash that
// stands in for an unknown account's, so that the first such check costs one
// run like any other instead of two.
bool hashing_works(std::string& error);

// True when the password matches the stored hash (constant-time compare).
// A hash that no password opens (empty: no such account; locked) still costs
// one yescrypt run, so that the answer takes as long as for a real account.
bool password_matches(std::string_view password, std::string_view stored_hash);

}  // namespace wg

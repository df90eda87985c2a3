// The accounts in memory: in file order, found by user id ignoring case in constant time.
#include "wgserver/accounts/account_table.h"

#include "wgserver/text/ascii.h"

namespace wg {

// Keeps the accounts in a vector in file order, with a hash map from the lower-cased id to the
// position in it. Lookups and changes both go through key(), and each change must bring vector and
// map along together. A pointer from find holds only until accounts are added, removed or
// replaced.
std::string AccountTable::key(std::string_view user_id) { return ascii_lowered(user_id); }

AccountTable::AccountTable(std::vector<Account> accounts) : accounts_(std::move(accounts)) { reindex(); }

void AccountTable::reindex() {
    index_.clear();
    index_.reserve(accounts_.size());
    // Relies on unique ids: emplace keeps the first position for a key.
    for (std::size_t i = 0; i < accounts_.size(); ++i) index_.emplace(key(accounts_[i].user_id), i);
}

const Account* AccountTable::find(std::string_view user_id) const {
    auto it = index_.find(key(user_id));
    return it == index_.end() ? nullptr : &accounts_[it->second];
}

Account* AccountTable::find(std::string_view user_id) {
    auto it = index_.find(key(user_id));
    return it == index_.end() ? nullptr : &accounts_[it->second];
}

void AccountTable::add(Account account) {
    // Done before the push_back: size() is still the new account's position, and its id has not
    // been moved away.
    index_.emplace(key(account.user_id), accounts_.size());
    accounts_.push_back(std::move(account));
}

bool AccountTable::remove(std::string_view user_id) {
    auto it = index_.find(key(user_id));
    if (it == index_.end()) return false;
    // Copied out because the erase below ends the iterator.
    const std::size_t at = it->second;
    index_.erase(it);
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(at));
    // Only the positions after it moved.
    for (auto& [k, position] : index_)
        if (position > at) --position;
    return true;
}

bool AccountTable::rename(std::string_view user_id, std::string_view new_id) {
    auto it = index_.find(key(user_id));
    if (it == index_.end()) return false;
    const std::size_t at = it->second;
    // Erased before the new key is set: from "bob" to "Bob" the key is the same, and erasing last
    // would drop the account from the index.
    index_.erase(it);
    accounts_[at].user_id = std::string(new_id);
    index_[key(new_id)] = at;
    return true;
}

}  // namespace wg

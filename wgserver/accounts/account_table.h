// The accounts in memory: in file order, found by user id ignoring case in
// constant time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wgserver/accounts/account.h"

namespace wg {

class AccountTable {
public:
    AccountTable() = default;
    explicit AccountTable(std::vector<Account> accounts);  // ids unique ignoring case

    const std::vector<Account>& accounts() const { return accounts_; }
    std::size_t size() const { return accounts_.size(); }
    const Account* find(std::string_view user_id) const;
    Account* find(std::string_view user_id);
    // Appends; the id must not be there yet (find first).
    void add(Account account);
    // Removes, keeping the order of the rest; false when there is none.
    bool remove(std::string_view user_id);
    // Gives an account a new id in its place; false when there is none
    // (the new id must not belong to another account: find first).
    bool rename(std::string_view user_id, std::string_view new_id);

    // The key the index uses: the id in lower case (ASCII).
    static std::string key(std::string_view user_id);

private:
    void reindex();

    std::vector<Account> accounts_;
    std::unordered_map<std::string, std::size_t> index_;  // key -> position
};

}  // namespace wg

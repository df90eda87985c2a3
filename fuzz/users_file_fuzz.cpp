// The user file's reader on any file: it is read or refused with a reason
// naming the file, never crashes; what it reads holds only ids by the file's
// rule, each found again by its own id, and a file written back from it reads
// the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "wgserver/accounts/accounts.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("users-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path file = work_dir() / "users.txt";
    std::filesystem::remove(file);
    std::filesystem::remove(work_dir() / "users.txt.lock");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    auto store = wg::AccountStore::open(file, error);
    if (!store) {
        check(error.find(file.string()) != std::string::npos);
        return 0;
    }
    const auto accounts = store->all();
    for (const wg::Account& account : accounts) {
        check(wg::AccountStore::valid_user_id(account.user_id));
        const wg::Account* found = store->find(account.user_id);
        check(found != nullptr && found->user_id == account.user_id);
    }
    if (accounts.empty()) return 0;
    // A change writes the file anew; read back, it holds the same accounts.
    check(store->set_must_change(accounts.front().user_id, accounts.front().must_change_password, error));
    auto again = wg::AccountStore::open(file, error);
    check(again.has_value());
    const auto reread = again->all();
    check(reread.size() == accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        check(reread[i].user_id == accounts[i].user_id);
        check(reread[i].password_hash == accounts[i].password_hash);
        check(reread[i].flags == accounts[i].flags);
    }
    return 0;
}

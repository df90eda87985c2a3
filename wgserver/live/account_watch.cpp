// Changes made to the user file from outside the server reach the users who are on.
#include "wgserver/live/account_watch.h"

#include <algorithm>

#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

namespace {

std::string yes_no(bool yes) { return yes ? "yes" : "no"; }

}  // namespace

AccountWatch::AccountWatch(boost::asio::io_context& io, AccountStore& accounts, Server& server)
    : accounts_(accounts), server_(server), timer_(io) {}

// The callbacks hold `this`, so the watch must outlive their use by the store. Write-behind is set
// up before the first timer is armed, because each tick asks the store to look for changes.
void AccountWatch::start(std::function<void(std::function<void()>)> post) {
    accounts_.write_behind(
        std::move(post),
        AccountStore::Events{
            [this] { apply(); }, [this](const std::string& error) { file_problem(error); }, [this] { file_good(); },
            [](const std::string& error) { console_line("accounts: a change was not written: " + error); }});
    running_ = true;
    arm();
}

void AccountWatch::stop() {
    // Cleared before the cancel: a timer handler that had already expired gets no error code, and
    // this flag is what stops it from arming again.
    running_ = false;
    timer_.cancel();
}

void AccountWatch::arm() {
    if (!running_) return;
    timer_.expires_after(INTERVAL);
    // The timer fires once per wait, so the handler arms it anew after each look, which makes the
    // interval a pause between looks.
    timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || !running_) return;
        accounts_.look_for_changes();
        arm();
    });
}

void AccountWatch::file_problem(const std::string& error) {
    // Said once for each bad state of the file, not four times a second.
    if (error != last_error_)
        console_line("accounts: " + error +
                     "; keeping the last good copy of the accounts, nothing of the "
                     "changed file is applied until it reads (changes made meanwhile wait)");
    // Doubles as the state of the file: empty means it last read well. A different error text is
    // reported again.
    last_error_ = error;
}

void AccountWatch::file_good() {
    if (!last_error_.empty()) console_line("accounts: the user file reads again; its changes are applied");
    last_error_.clear();
}

void AccountWatch::apply() {
    AccountStore::OutsideChanges changes = accounts_.take_outside_changes();
    if (changes.empty()) return;
    // One snapshot serves all three lists below. `sessions_of` returns pointers into it, so it
    // must stay unchanged until the function ends.
    const std::vector<OperatorDesk::UserOn> users = server_.users_on();
    auto sessions_of = [&](std::string_view user_id) {
        std::vector<const OperatorDesk::UserOn*> found;
        for (const auto& user : users)
            if (equal_ignoring_case(user.user_id, user_id)) found.push_back(&user);
        return found;
    };
    for (const std::string& user_id : changes.removed) {
        auto on = sessions_of(user_id);
        console_line("accounts: \"" + user_id + "\" was removed from the user file" +
                     (on.empty() ? std::string() : "; logged off"));
        // One account may be on several channels, and each is logged off. Page sessions are ended
        // even when no channel was found.
        for (const auto* user : on)
            server_.remove_from_server(user->channel, "Your account has been removed from this server; goodbye.");
        server_.end_page_sessions(user_id);
    }
    for (const std::string& user_id : changes.rights) {
        const Account* account = accounts_.find(user_id);
        // The list holds only names, so the account is looked up again for its present rights, and
        // skipped if it is gone.
        if (!account) continue;
        auto on = sessions_of(user_id);
        console_line("accounts: the rights of \"" + account->user_id + "\" changed in the user file (operator " +
                     yes_no(account->is_operator()) + ", auction access " + yes_no(account->table_access) + ")" +
                     (on.empty() ? std::string() : "; in effect from the next line typed"));
        for (const auto* user : on) server_.set_rights(user->channel, account->flags, account->table_access);
    }
    // Only page sessions end here; users on a channel stay on. The count picks the wording: 1
    // gives "1 page session ended", 0 gives "0 page sessions ended".
    for (const std::string& user_id : changes.passwords) {
        std::size_t ended = server_.end_page_sessions(user_id);
        console_line("accounts: the password of \"" + user_id + "\" changed in the user file; " +
                     std::to_string(ended) + (ended == 1 ? " page session" : " page sessions") + " ended");
    }
}

}  // namespace wg::live

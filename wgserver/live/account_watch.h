// Changes made to the user file from outside the server (`wgserver user`, an
// editor) reach the users who are on, within a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/accounts/accounts.h"
#include "wgserver/live/operator_commands.h"

namespace wg::live {

// Puts the store into write-behind mode (its file work on a worker thread)
// and has it look at the user file every quarter second. What another process
// changed is applied to the sessions of the accounts concerned, each with
// a console line: a removed account is logged off with a line telling why;
// operator rights and table access take effect for the next line typed; a
// new password ends the user's page sessions. A file that does not read is
// not applied: the last good accounts stay, and the console says so once.
class AccountWatch {
public:
    class Server {
    public:
        virtual ~Server() = default;
        virtual std::vector<OperatorDesk::UserOn> users_on() const = 0;
        virtual void remove_from_server(int16_t channel, const std::string& why) = 0;
        // The session's flags and table access from its account, now.
        virtual void set_rights(int16_t channel, uint32_t account_flags, bool table_access) = 0;
        virtual std::size_t end_page_sessions(std::string_view user_id) = 0;
    };

    static constexpr std::chrono::milliseconds INTERVAL{250};

    AccountWatch(boost::asio::io_context& io, AccountStore& accounts, Server& server);

    // `post` runs a function on the event loop (from the store's worker).
    void start(std::function<void(std::function<void()>)> post);
    void stop();

private:
    void arm();
    // Applies what the store has noticed of outside changes.
    void apply();
    void file_problem(const std::string& error);
    void file_good();

    AccountStore& accounts_;
    Server& server_;
    boost::asio::steady_timer timer_;
    std::string last_error_;
    bool running_ = false;
};

}  // namespace wg::live

// The operators' commands in the teleconference: /who (everyone on), /kick,
// /ban, /announce and /shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/accounts/accounts.h"
#include "wgserver/live/teleconference.h"

namespace wg::live {

// What the commands ask of the server around them.
class OperatorDesk {
public:
    struct UserOn {
        int16_t channel = -1;
        std::string user_id;
        std::string where;  // "menu", "main", "auction room", ...
        std::chrono::system_clock::time_point since;
        std::string via;  // "telnet", "page" or "demo"
        std::string address;
        bool is_operator = false;  // by the session's flags now
    };

    virtual ~OperatorDesk() = default;
    virtual boost::asio::io_context& io() = 0;
    virtual AccountStore& accounts() = 0;
    virtual std::vector<UserOn> users_on() const = 0;
    // A line for one user (CR LF line ends).
    virtual void tell(int16_t channel, const std::string& text) = 0;
    // The same line for everyone on, wherever they are.
    virtual void tell_everyone(const std::string& text) = 0;
    // Logs the user off and closes the connection, `why` their last line.
    virtual void remove_from_server(int16_t channel, const std::string& why) = 0;
    // Stops the server as SIGTERM does.
    virtual void stop_server(const std::string& why) = 0;
};

class OperatorCommands final : public ChatCommands {
public:
    explicit OperatorCommands(OperatorDesk& desk);
    ~OperatorCommands() override;

    bool chat_command(int16_t channel, std::string_view command, std::string_view rest) override;
    std::string help(int16_t channel) override;

    static constexpr unsigned MAX_BAN_MINUTES = 366 * 24 * 60;
    static constexpr unsigned MAX_SHUTDOWN_MINUTES = 24 * 60;

private:
    std::optional<OperatorDesk::UserOn> caller(int16_t channel) const;
    void who(const OperatorDesk::UserOn& op);
    void kick(const OperatorDesk::UserOn& op, std::string_view rest);
    void ban(const OperatorDesk::UserOn& op, std::string_view rest);
    void announce(const OperatorDesk::UserOn& op, std::string_view rest);
    void shutdown(const OperatorDesk::UserOn& op, std::string_view rest);
    // The target of /kick and /ban, or nothing (the operator told why).
    std::optional<OperatorDesk::UserOn> target(const OperatorDesk::UserOn& op, std::string_view command,
                                               std::string_view user_id);
    void shutdown_step();

    OperatorDesk& desk_;
    boost::asio::steady_timer shutdown_timer_;
    std::chrono::steady_clock::time_point shutdown_at_{};
    bool shutdown_pending_ = false;
};

}  // namespace wg::live

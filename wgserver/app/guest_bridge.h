// Plugs the browser front end and the demo into the live server: their
// sessions are the server's guests, logged on to the host like telnet users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "wgserver/demo/demo_director.h"
#include "wgserver/demo/demo_settings.h"
#include "wgserver/live/live_server.h"
#include "wgserver/web/web_backend.h"
#include "wgserver/web/web_server.h"
#include "wgserver/web/web_settings.h"

namespace wg::app {

class GuestBridge final : public live::GuestSessions, public web::WebBackend, public demo::DemoHost {
public:
    // `default_root` serves the page when --web-root was not given.
    GuestBridge(live::LiveServer& server, web::WebSettings web, demo::DemoSettings demo,
                const std::filesystem::path& default_root);
    ~GuestBridge() override;

    // live::GuestSessions
    bool start(std::string& error) override;
    void stopping() override;
    std::string guest_user_id(int16_t channel) const override;
    bool guest_is_on(std::string_view user_id) const override;
    void guest_text(int16_t channel, std::string_view text, bool from_chat) override;
    void guest_client(int16_t channel, std::string_view app, std::string_view kind, std::string_view text) override;
    void guest_left_chat(int16_t channel) override;
    void remove_guest(int16_t channel, std::string_view why) override;
    std::size_t end_page_sessions(std::string_view user_id) override;

    // web::WebBackend
    std::chrono::milliseconds logon_delay(std::string_view user, std::string_view address) override;
    void check_password(std::string_view user, SharedSecret password, std::string_view address,
                        std::function<void(const web::LogonCheck&)> done) override;
    bool registration_allowed() const override { return server_.registration_allowed(); }
    void register_account(std::string_view user, SharedSecret password, std::string_view address,
                          std::function<void(const web::LogonCheck&)> done) override;
    web::LogonCheck check_account(std::string_view user_id) override;
    bool attach(web::WebClient& client, const web::LogonCheck& account, std::string& refusal) override;
    void say(web::WebClient& client, std::string_view line) override;
    void detach(web::WebClient& client) override;
    std::string room_name() const override { return "auction room"; }
    char command_prefix() const override { return prefix_; }

    // demo::DemoHost
    std::optional<int16_t> demo_log_on(std::string_view user_id, uint32_t flags) override;
    void demo_type(int16_t channel, std::string_view line) override;

private:
    struct Guest {
        std::string user_id;
        web::WebClient* web = nullptr;   // a browser's session, or a demo session when null
    };

    std::optional<int16_t> log_on_guest(std::string_view user_id, const SessionOptions& options,
                                        web::WebClient* web);
    void into_auction_room(int16_t channel);
    std::optional<int16_t> channel_of(const web::WebClient& client) const;
    // The room's user list goes to the browsers whenever it changes.
    void users_changed();
    void send_users(bool force);
    std::vector<std::string> room_users() const;

    live::LiveServer& server_;
    web::WebSettings web_settings_;
    demo::DemoSettings demo_settings_;
    char prefix_ = '/';
    std::unique_ptr<web::WebServer> web_;
    std::unique_ptr<demo::DemoDirector> demo_;
    std::map<int16_t, Guest> guests_;   // by host channel
    std::vector<std::string> last_users_;
    bool users_posted_ = false;
    boost::asio::steady_timer users_timer_;
};

}  // namespace wg::app

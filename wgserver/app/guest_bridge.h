// Plugs the browser front end and the demo into the live server: their
// sessions are the server's guests, logged on to the host like telnet users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "wgserver/app/guest_table.h"
#include "wgserver/demo/demo_director.h"
#include "wgserver/demo/demo_settings.h"
#include "wgserver/live/live_server.h"
#include "wgserver/web/room_state.h"
#include "wgserver/web/web_backend.h"
#include "wgserver/web/web_server.h"
#include "wgserver/web/web_settings.h"

namespace wg::app {

// Whether the module's message file, in the working directory, turns absentee
// maxima on (option ABSENTEE yes); a missing or unreadable file says no.
bool absentee_in_message_file();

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
    void guest_client(int16_t channel, std::string_view app, std::string_view kind, std::string_view text,
                      std::span<const FormattedMessage* const> messages) override;
    void guest_formatted(const FormattedMessage& message) override;
    void guest_room_line(std::string_view from, std::string_view text) override;
    void guest_mail(std::string_view user_id, std::string_view subject) override;
    void guest_left_chat(int16_t channel) override;
    void remove_guest(int16_t channel, std::string_view why) override;
    std::size_t end_page_sessions(std::string_view user_id) override;
    void guest_rights(int16_t channel, uint32_t flags) override;

    // web::WebBackend
    std::chrono::milliseconds logon_delay(std::string_view user, std::string_view address) override;
    void check_password(std::string_view user, SharedSecret password, std::string_view address,
                        std::function<void(const web::LogonCheck&)> done) override;
    bool registration_allowed() const override { return server_.registration_allowed(); }
    void register_account(std::string_view user, SharedSecret password, std::string_view address,
                          std::function<void(const web::LogonCheck&)> done) override;
    web::LogonCheck check_account(std::string_view user_id) override;
    void check_account_fresh(std::string_view user_id, std::function<void(const web::LogonCheck&)> done) override;
    bool attach(web::WebClient& client, const web::LogonCheck& account, std::string& refusal) override;
    bool on_by_telnet(std::string_view user_id) const override { return server_.can_take_over(user_id); }
    void end_telnet_session(std::string_view user_id) override;
    void say(web::WebClient& client, std::string_view line) override;
    void mail(web::WebClient& client, const web::MailRequest& request) override;
    void detach(web::WebClient& client) override;
    std::string room_name() const override { return "auction room"; }
    char command_prefix() const override { return prefix_; }
    bool absentee_bids() const override { return absentee_; }
    live::PendingLogons& pending_logons() override { return server_.pending_logons(); }
    std::chrono::seconds logon_timeout() const override { return server_.logon_timeout(); }
    live::DescriptorReserve& descriptor_reserve() override { return server_.descriptor_reserve(); }
    std::shared_ptr<live::ThreadLink> next_link() override { return server_.next_link(); }

    // demo::DemoHost
    std::optional<int16_t> demo_log_on(std::string_view user_id, uint32_t flags) override;
    void demo_type(int16_t channel, std::string_view line) override;
    uint64_t auctions_ended() const override { return room_.auctions_ended(); }
    std::chrono::milliseconds cooldown_left() const override;

private:
    std::optional<int16_t> log_on_guest(std::string_view user_id, const SessionOptions& options, web::WebClient* web);
    void into_auction_room(int16_t channel);
    std::optional<int16_t> channel_of(const web::WebClient& client) const;
    // Whether last_made_ was made of these; when not, it is emptied and they
    // are remembered, for the caller to make it. Compared in place: a
    // broadcast's members each cost a comparison, not a key made and searched.
    bool made_already(char what, std::string_view kind, std::string_view text,
                      std::span<const FormattedMessage* const> messages = {});
    // The room's user list goes to the browsers whenever it changes.
    void users_changed();
    void send_users(bool force);
    std::vector<std::string> room_users() const;
    // What the auctioneer told the room in this host call becomes one line
    // of the room's log and moves the lot card, once the call is over.
    void room_told_later();
    void room_told();
    static web::RoomTime now();
    // The room's state for the page, the lot with its picture's address when it has one.
    nlohmann::json room_snapshot(web::RoomTime at);

    live::LiveServer& server_;
    web::WebSettings web_settings_;
    demo::DemoSettings demo_settings_;
    char prefix_ = '/';
    bool absentee_ = false;
    std::unique_ptr<web::WebServer> web_;
    std::unique_ptr<demo::DemoDirector> demo_;
    GuestTable guests_;
    std::vector<std::string> last_users_;
    // The last message made for a guest and what it was made of: the host
    // sends one text to every member of a room in turn, and the pages share it.
    struct MadeFrom {
        char what = 0;  // 't' a text, 'c' a client message
        std::string kind;
        std::string text;
        std::vector<uint64_t> serials;  // the formatted messages whose events it carries
    };
    MadeFrom last_from_;
    live::SharedText last_made_;
    bool users_posted_ = false;
    boost::asio::steady_timer users_timer_;
    web::RoomState room_;
    std::string room_text_;  // the auctioneer's text to the room, this call
    nlohmann::json room_events_ = nlohmann::json::array();
    uint64_t room_call_ = 0;  // the module call room_text_ comes from
    bool room_posted_ = false;
    // This call's events by message serial, made once for every member.
    std::unordered_map<uint64_t, nlohmann::json> events_;
    std::set<int> warned_;  // message numbers whose events did not fit
};

}  // namespace wg::app

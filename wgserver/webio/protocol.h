// The JSON messages between the page and the server, one WebSocket text frame each.
//
// From the page, each an object with a "type":
//   {"type":"logon","user":U,"password":P}   log on with an account
//   {"type":"register","user":U,"password":P} make an account, then log on with it
//   {"type":"resume","token":T,"last":N}     log on again with the session token; "last"
//                                              (optional): the "n" of the last message seen
//   {"type":"say","text":S}                  a line typed into the room
//   {"type":"logoff"}                        ends the session, the token with it
//   {"type":"take_over"}                     after a refusal with "take_over": closes the
//                                              user's telnet session and logs on here
//   {"type":"mail_list"}                     the user's mail (page_mail.h)
//   {"type":"mail_read","id":I}              one mail, marked read for every reader
//   {"type":"mail_delete","id":I}
//   {"type":"mail_write","to":U,"subject":S,"text":T}
//   {"type":"mail_reply","id":I,"text":T}
//
// From the server:
//   {"type":"hello","server":"wgserver"}                 on connect
//   {"type":"welcome","user":U,"token":T,"operator":B,
//    "prefix":C,"room":R,"absentee":B}                     logged on; absentee: maxima may be left (/max)
//   {"type":"refused","text":S,"retry":B,
//    "take_over":B}                                      log-on, registration or resume refused;
//                                                          retry false: log on afresh; take_over true:
//                                                          the user is on by telnet, and "take_over" may end that
//   {"type":"rights","operator":B}                       the user's operator rights changed while on
//   {"type":"client","kind":K,"text":S,"events":[E...]}  a client message from the host, with the
//                                                          auctioneer's events it carries (auction_events.h)
//   {"type":"auction",...}                               the lot card: the room's auction now (room_state.h)
//   {"type":"room","auction":A,"lines":[L...]}           on log-on and resume: the auction and the
//                                                          room's last lines {kind,from,text,at,events}
//   {"type":"text","text":S}                             text output from the host
//   {"type":"chat","from":U,"text":S}                    another user's line in the room
//   {"type":"users","users":[U...]}                      who is in the room now
//   {"type":"error","text":S}                            a message that was not understood
//   {"type":"bye","text":S}                              the session ends
//   {"type":"mail_list","mail":[M...],"unread":N}        the user's mail, newest first; M is
//                                                          {id,date,from,subject,reference,seen}
//   {"type":"mail",...M,"to":U,"body":S,"reply_subject":S} one mail read
//   {"type":"mail_sent","to":U,"queued":B}, {"type":"mail_deleted","id":I},
//   {"type":"mail_error","text":S}                       answers to the mail requests
//   {"type":"mail_new","subject":S}                      mail has come in
//
// A page whose socket an edge holds gets every message after its welcome
// numbered: "n":N first, rising. Resumed through any edge within the grace,
// it is sent the messages after its "last" it missed, then the room goes on.
//
// Every string the server sends is valid UTF-8: host text is sanitised first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace wg::web {

inline constexpr std::size_t MAX_FIELD_BYTES = 4096;           // any one string from the page
inline constexpr std::size_t MAX_MAIL_TEXT_BYTES = 60 * 1024;  // but a mail's text

struct LogonRequest {
    std::string user;
    std::string password;
};
struct RegisterRequest {
    std::string user;
    std::string password;
};
struct ResumeRequest {
    std::string token;
    uint64_t last = 0;  // the "n" of the last message the page saw; 0: none
};
struct SayRequest {
    std::string text;
};
struct LogoffRequest {};
struct TakeOverRequest {};
struct MailRequest {
    enum class Action { List, Read, Delete, Write, Reply };
    Action action = Action::List;
    std::string id, to, subject, text;
};

using PageMessage =
    std::variant<LogonRequest, RegisterRequest, ResumeRequest, SayRequest, LogoffRequest, TakeOverRequest, MailRequest>;

// Parses one frame from the page. On failure returns nothing and `error`
// says what was wrong and where (for the page's error message).
std::optional<PageMessage> parse_page_message(std::string_view frame, std::string& error);

// A typed line as the host's input takes it: control characters dropped (a
// tab becomes a blank), cut to `capacity` bytes without splitting a UTF-8
// sequence.
std::string clean_typed_line(std::string_view text, std::size_t capacity);

// Server messages, serialised. Texts may hold any bytes; they are sanitised.
std::string hello_message();
std::string welcome_message(std::string_view user, std::string_view token, bool is_operator, char prefix,
                            std::string_view room, bool absentee = false);
// `take_over`: the account is on by telnet, and the page may end that session.
std::string refused_message(std::string_view text, bool retry, bool take_over = false);
std::string rights_message(bool is_operator);
std::string client_message(std::string_view kind, std::string_view text);
// `events` is a JSON array of events, already made of sanitised texts.
std::string client_message(std::string_view kind, std::string_view text, const nlohmann::json& events);
std::string auction_message(const nlohmann::json& auction);
std::string room_message(const nlohmann::json& auction, const nlohmann::json& lines);
std::string text_message(std::string_view text);
std::string users_message(const std::vector<std::string>& users);
std::string error_message(std::string_view text);
std::string bye_message(std::string_view text);
// `message` (an object) with "n":`n` first.
std::string numbered_message(std::string_view message, uint64_t n);

}  // namespace wg::web

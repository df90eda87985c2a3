// The JSON messages between the page and the server, one WebSocket text frame each.
#include "wgserver/webio/protocol.h"

#include <string.h>

#include <nlohmann/json.hpp>

#include "wgserver/text/utf8_text.h"

namespace wg::web {

namespace {

using nlohmann::json;

// A string member of the message, bounded; nothing (and `error`) otherwise.
std::optional<std::string> string_field(const json& message, const char* name, std::string_view type,
                                        std::string& error, std::size_t max_bytes = MAX_FIELD_BYTES) {
    auto it = message.find(name);
    if (it == message.end()) {
        error = "\"" + std::string(type) + "\" message: field \"" + name + "\" is missing";
        return std::nullopt;
    }
    if (!it->is_string()) {
        error = "\"" + std::string(type) + "\" message: field \"" + name + "\" must be a string";
        return std::nullopt;
    }
    const auto& value = it->get_ref<const std::string&>();
    if (value.size() > max_bytes) {
        error = "\"" + std::string(type) + "\" message: field \"" + name + "\" is longer than " +
                std::to_string(max_bytes) + " bytes";
        return std::nullopt;
    }
    return value;
}

// The -1 puts everything on one line and the first false leaves non-ASCII text as UTF-8.
// nlohmann's default handler would throw on an invalid byte, where `replace` writes U+FFFD.
std::string dump(const json& message) {
    // Every text was sanitised; `replace` only guards against a slip.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The mail requests, each with the fields its action needs.
std::optional<PageMessage> parse_mail_request(const json& message, const std::string& type, std::string& error) {
    // One row per mail request: the four flags say which fields the action must have, in the order
    // id, to, subject, text. A new action needs a row here, and its type must begin with "mail_"
    // for parse_page_message to pass it on.
    struct Kind {
        const char* type;
        MailRequest::Action action;
        bool id, to, subject, text;
    };
    static const Kind kinds[] = {
        {"mail_list", MailRequest::Action::List, false, false, false, false},
        {"mail_read", MailRequest::Action::Read, true, false, false, false},
        {"mail_delete", MailRequest::Action::Delete, true, false, false, false},
        {"mail_write", MailRequest::Action::Write, false, true, true, true},
        {"mail_reply", MailRequest::Action::Reply, true, false, false, true},
    };
    for (const Kind& kind : kinds) {
        if (type != kind.type) continue;
        MailRequest request;
        request.action = kind.action;
        // Reads one field if the row asks for it. An unwanted field counts as a success and its
        // string stays empty, even if the page sent one: a "mail_reply" with a "subject" is
        // accepted and the subject ignored.
        auto take = [&](bool wanted, const char* name, std::string& into, std::size_t max_bytes) {
            if (!wanted) return true;
            auto value = string_field(message, name, type, error, max_bytes);
            if (!value) return false;
            into = std::move(*value);
            return true;
        };
        // The chain stops at the first field that fails, so `error` describes that one. The text
        // alone has the larger bound, 61440 bytes.
        if (!take(kind.id, "id", request.id, MAX_FIELD_BYTES) || !take(kind.to, "to", request.to, MAX_FIELD_BYTES) ||
            !take(kind.subject, "subject", request.subject, MAX_FIELD_BYTES) ||
            !take(kind.text, "text", request.text, MAX_MAIL_TEXT_BYTES))
            return std::nullopt;
        return request;
    }
    // Cut first, so that a huge type cannot swell the answer; a cut at 40 bytes may split a UTF-8
    // sequence, hence the repair after it.
    error = "unknown message type \"" + sanitize_utf8(type.substr(0, 40)) + "\"";
    return std::nullopt;
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view frame, std::string& error) {
    // The last argument turns exceptions off: bad input gives a discarded value, tested next,
    // instead of a throw.
    json message = json::parse(frame.begin(), frame.end(), nullptr, false);
    if (message.is_discarded()) {
        error = "not a JSON text";
        return std::nullopt;
    }
    if (!message.is_object()) {
        error = "a message must be a JSON object";
        return std::nullopt;
    }
    auto type_it = message.find("type");
    if (type_it == message.end() || !type_it->is_string()) {
        error = "a message needs a string field \"type\"";
        return std::nullopt;
    }
    const std::string type = type_it->get<std::string>();
    if (type == "logon" || type == "register") {
        auto user = string_field(message, "user", type, error);
        if (!user) return std::nullopt;
        auto password = string_field(message, "password", type, error);
        // The parsed document's copy of the password is wiped before it is freed.
        if (auto it = message.find("password"); it != message.end() && it->is_string()) {
            auto& held = it->get_ref<std::string&>();
            // A plain memset could be optimised away, as these bytes are not read again. This has
            // to follow string_field, which copies the password out of the document.
            explicit_bzero(held.data(), held.size());
        }
        // Tested after the wipe, so that an over-long password, which string_field refuses, is
        // cleared from the document too.
        if (!password) return std::nullopt;
        if (type == "register") return RegisterRequest{std::move(*user), std::move(*password)};
        return LogonRequest{std::move(*user), std::move(*password)};
    }
    if (type == "resume") {
        auto token = string_field(message, "token", type, error);
        if (!token) return std::nullopt;
        uint64_t last = 0;
        if (auto it = message.find("last"); it != message.end()) {
            // The parser stores a whole number without a sign as unsigned, so 17 passes, while -1,
            // 17.0, "17" and null are refused. So is a number too large for 64 bits, which is
            // parsed as floating point. Without the field, `last` stays 0.
            if (!it->is_number_unsigned()) {
                error = "\"resume\" message: field \"last\" must be a whole number";
                return std::nullopt;
            }
            last = it->get<uint64_t>();
        }
        return ResumeRequest{std::move(*token), last};
    }
    if (type == "say") {
        auto text = string_field(message, "text", type, error);
        if (!text) return std::nullopt;
        return SayRequest{std::move(*text)};
    }
    if (type == "logoff") return LogoffRequest{};
    if (type == "take_over") return TakeOverRequest{};
    if (type.starts_with("mail_")) return parse_mail_request(message, type, error);
    error = "unknown message type \"" + sanitize_utf8(type.substr(0, 40)) + "\"";
    return std::nullopt;
}

std::string clean_typed_line(std::string_view text, std::size_t capacity) {
    std::string line;
    line.reserve(std::min(text.size(), capacity));
    for (char c : text) {
        // Unsigned, since a signed char from 0x80 up would be negative, count as below 0x20 and be
        // dropped, and all non-ASCII text with it.
        auto byte = static_cast<unsigned char>(c);
        if (byte == '\t')
            c = ' ';
        else if (byte < 0x20 || byte == 0x7F)
            continue;
        line.push_back(c);
    }
    if (line.size() > capacity) {
        // The cut comes after the filter, so dropped characters do not count against `capacity`.
        // line[cut] is the first byte to go. With capacity 4 and "abcé" (5 bytes, the last two C3
        // A9), line[4] is the continuation byte A9, so cut falls to 3, where C3 starts the
        // sequence, and "abc" is left.
        std::size_t cut = capacity;
        // Back up over continuation bytes so no sequence is split.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    return line;
}

std::string hello_message() { return dump({{"type", "hello"}, {"server", "wgserver"}}); }

std::string welcome_message(std::string_view user, std::string_view token, bool is_operator, char prefix,
                            std::string_view room, bool absentee) {
    return dump({{"type", "welcome"},
                 {"user", sanitize_utf8(user)},
                 {"token", sanitize_utf8(token)},
                 {"operator", is_operator},
                 {"prefix", sanitize_utf8(std::string_view(&prefix, 1))},
                 {"room", sanitize_utf8(room)},
                 {"absentee", absentee}});
}

std::string refused_message(std::string_view text, bool retry, bool take_over) {
    json message = {{"type", "refused"}, {"text", sanitize_utf8(text)}, {"retry", retry}};
    if (take_over) message["take_over"] = true;
    return dump(message);
}

std::string rights_message(bool is_operator) { return dump({{"type", "rights"}, {"operator", is_operator}}); }

std::string client_message(std::string_view kind, std::string_view text) {
    return dump({{"type", "client"}, {"kind", sanitize_utf8(kind)}, {"text", sanitize_utf8(text)}});
}

std::string client_message(std::string_view kind, std::string_view text, const json& events) {
    json message = {{"type", "client"}, {"kind", sanitize_utf8(kind)}, {"text", sanitize_utf8(text)}};
    // Without a non-empty array the message has no "events" at all and equals the one from the
    // two-argument overload.
    if (events.is_array() && !events.empty()) message["events"] = events;
    return dump(message);
}

std::string auction_message(const json& auction) { return dump(auction); }

std::string room_message(const json& auction, const json& lines) {
    return dump({{"type", "room"}, {"auction", auction}, {"lines", lines}});
}

std::string text_message(std::string_view text) { return dump({{"type", "text"}, {"text", sanitize_utf8(text)}}); }

std::string users_message(const std::vector<std::string>& users) {
    json list = json::array();
    for (const auto& user : users) list.push_back(sanitize_utf8(user));
    return dump({{"type", "users"}, {"users", std::move(list)}});
}

std::string error_message(std::string_view text) { return dump({{"type", "error"}, {"text", sanitize_utf8(text)}}); }

std::string bye_message(std::string_view text) { return dump({{"type", "bye"}, {"text", sanitize_utf8(text)}}); }

// Spliced in as text, because a json object sorts its keys and would not keep "n" first; it also
// saves parsing the message again. {"type":"bye"} with n 7 becomes {"n":7,"type":"bye"}. `message`
// must start right at its opening brace, since exactly one byte is replaced.
std::string numbered_message(std::string_view message, uint64_t n) {
    std::string out = "{\"n\":" + std::to_string(n);
    // Two bytes are the empty object {}, which must get no comma: with n 7 it gives {"n":7}.
    if (message.size() > 2) out += ',';
    out.append(message.substr(std::min<std::size_t>(1, message.size())));
    return out;
}

}  // namespace wg::web

// Redis's wire format, by hiredis used as a codec only: commands formatted,
// replies read from the bytes as they come, into plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wg::bus {

struct Reply {
    enum class Type { String, Array, Integer, Nil, Status, Error };
    Type type = Type::Nil;
    std::string str;  // a string's, a status's or an error's text
    int64_t integer = 0;
    std::vector<Reply> elements;

    bool is_error() const { return type == Type::Error; }
    bool is_nil() const { return type == Type::Nil; }
    // An error reply this side makes (the connection lost, a reply unreadable).
    static Reply error(std::string text);
    // The reply in a few words, for messages: its text, its number, or its shape.
    std::string describe() const;
};

// The command in the protocol's form, each argument as it is (binary-safe).
std::string format_command(const std::vector<std::string>& args);

// Replies from a byte stream fed in pieces of any size.
class ReplyReader {
public:
    ReplyReader();
    ~ReplyReader();
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    void feed(std::string_view bytes);
    // The next whole reply; nothing when more bytes are needed, or (with
    // `error` set) when the bytes are no reply: the stream is lost then.
    std::optional<Reply> next(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wg::bus

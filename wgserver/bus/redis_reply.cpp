// Redis's wire format, by hiredis used as a codec only.
#include "wgserver/bus/redis_reply.h"

#include <hiredis/hiredis.h>

#include <cstdlib>

namespace wg::bus {

namespace {

// Turns commands into Redis's bytes and its bytes back into plain values. feed() hands bytes to
// the hiredis reader, next() takes one whole reply out of it, and convert() copies that tree,
// nested arrays included, into a Reply that owns its text. Kinds without a case here become Nil.
Reply convert(const redisReply& in) {
    Reply out;
    switch (in.type) {
    case REDIS_REPLY_STRING:
        out.type = Reply::Type::String;
        out.str.assign(in.str, in.len);
        break;
    case REDIS_REPLY_STATUS:
        out.type = Reply::Type::Status;
        out.str.assign(in.str, in.len);
        break;
    case REDIS_REPLY_ERROR:
        out.type = Reply::Type::Error;
        out.str.assign(in.str, in.len);
        break;
    case REDIS_REPLY_INTEGER:
        out.type = Reply::Type::Integer;
        out.integer = in.integer;
        break;
    case REDIS_REPLY_ARRAY:
        out.type = Reply::Type::Array;
        out.elements.reserve(in.elements);
        for (std::size_t i = 0; i < in.elements; ++i) out.elements.push_back(convert(*in.element[i]));
        break;
    default:
        out.type = Reply::Type::Nil;
        break;
    }
    return out;
}

}  // namespace

Reply Reply::error(std::string text) {
    Reply reply;
    reply.type = Type::Error;
    reply.str = std::move(text);
    return reply;
}

std::string Reply::describe() const {
    switch (type) {
    case Type::String:
    case Type::Status:
    case Type::Error:
        return str;
    case Type::Integer:
        return std::to_string(integer);
    case Type::Array:
        return "an array of " + std::to_string(elements.size());
    case Type::Nil:
        break;
    }
    return "nil";
}

std::string format_command(const std::vector<std::string>& args) {
    // Lengths go beside the pointers, so an argument may hold spaces or zero bytes. The pointers
    // reach into `args`, which must stay unchanged until the call below.
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (const std::string& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    char* formatted = nullptr;
    const int length = redisFormatCommandArgv(&formatted, static_cast<int>(args.size()), argv.data(), lengths.data());
    if (length < 0 || !formatted) return {};
    std::string out(formatted, static_cast<std::size_t>(length));
    // hiredis allocated this buffer, so its own function frees it, once the bytes are copied.
    redisFreeCommand(formatted);
    return out;
}

struct ReplyReader::Impl {
    redisReader* reader = redisReaderCreate();
    ~Impl() { redisReaderFree(reader); }
};

ReplyReader::ReplyReader() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr's deleter needs the whole Impl, which the header only declares.
ReplyReader::~ReplyReader() = default;

void ReplyReader::feed(std::string_view bytes) {
    if (!bytes.empty()) redisReaderFeed(impl_->reader, bytes.data(), bytes.size());
}

// One feed may complete several replies, so call this until it gives nothing. `error` is written
// only on failure: pass it in empty to tell a failure from a wait for bytes.
std::optional<Reply> ReplyReader::next(std::string& error) {
    void* raw = nullptr;
    if (redisReaderGetReply(impl_->reader, &raw) != REDIS_OK) {
        error = std::string("the server's reply cannot be read: ") + impl_->reader->errstr;
        return std::nullopt;
    }
    // No object means an unfinished reply; a nil from the server is an object and comes out as a
    // Reply.
    if (!raw) return std::nullopt;
    Reply reply = convert(*static_cast<redisReply*>(raw));
    freeReplyObject(raw);
    return reply;
}

}  // namespace wg::bus

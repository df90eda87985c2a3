// The messages the host formatted into the output buffer, with their numbers,
// names and typed arguments.
#include "wgserver/host/formatted_messages.h"

#include <algorithm>

namespace wg {

namespace {

// A sender prefix ("NAME<TAB>") is far shorter; a part is never looked for
// behind more than this.
constexpr std::size_t MAX_PREFIX = 64;

}  // namespace

const FormattedMessage& FormattedMessages::add(const char* start, std::size_t offset, int number, std::string_view name,
                                               std::span<const HostArg> args, std::string_view text) {
    // Usually the text goes on at the end of what was recorded.
    if (!entries_.empty() && !(entries_.back().start == start && entries_.back().offset < offset))
        std::erase_if(entries_, [&](const Entry& e) { return e.start == start && e.offset >= offset; });
    if (entries_.size() >= MAX_KEPT) entries_.erase(entries_.begin());
    ++generation_;
    Entry entry{start, offset, {}};
    entry.message.serial = ++serial_;
    entry.message.call = call_;
    entry.message.number = number;
    entry.message.name.assign(name);
    entry.message.text.assign(text);
    entry.message.args.reserve(args.size());
    for (const HostArg& arg : args) {
        FormattedArg copy;
        copy.kind = arg.kind;
        copy.integer = arg.integer;
        if (arg.kind == HostArgKind::Text && arg.text != nullptr) copy.text = arg.text;
        entry.message.args.push_back(std::move(copy));
    }
    entries_.push_back(std::move(entry));
    return entries_.back().message;
}

void FormattedMessages::clear() {
    ++call_;
    if (entries_.empty()) return;
    entries_.clear();
    ++generation_;
}

std::vector<const FormattedMessage*> FormattedMessages::carried(int16_t channel, const char* start,
                                                                std::string_view output, std::string_view sent) {
    std::vector<const FormattedMessage*> found;
    if (entries_.empty() || channel < 0 || output.empty() || sent.empty()) return found;
    const auto slot = static_cast<std::size_t>(channel);
    if (part_ends_.size() <= slot) part_ends_.resize(slot + 1);
    PartEnd& last = part_ends_[slot];
    std::size_t from = last.generation == generation_ && last.end < output.size() ? last.end : 0;

    // The part begins at `from` and is all of `sent` but its prefix.
    auto part_length = [&](std::size_t at) -> std::size_t {
        for (std::size_t prefix = 0; prefix <= std::min(MAX_PREFIX, sent.size() - 1); ++prefix) {
            const std::size_t length = sent.size() - prefix;
            if (length <= output.size() - at && output.compare(at, length, sent, prefix, length) == 0) return length;
        }
        return 0;
    };
    std::size_t length = part_length(from);
    if (length == 0 && from != 0) length = part_length(from = 0);
    if (length == 0) return found;
    last = {generation_, from + length};

    for (const Entry& e : entries_) {
        const std::string& text = e.message.text;
        if (e.start != start || e.offset < from || e.offset + text.size() > from + length) continue;
        // Still there, not written over by the module since.
        if (output.compare(e.offset, text.size(), text) == 0) found.push_back(&e.message);
    }
    return found;
}

}  // namespace wg

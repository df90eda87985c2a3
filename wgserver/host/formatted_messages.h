// The messages the host formatted into the output buffer, with their numbers,
// names and typed arguments, so that a front end can hand them on beside the
// text that carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gavry/host/host.h"

namespace wg {

struct FormattedArg {
    HostArgKind kind = HostArgKind::Integer;
    int integer = 0;   // Integer, or Character's code
    std::string text;  // Text
};

struct FormattedMessage {
    uint64_t serial = 0;  // counts every message formatted since the host began
    uint64_t call = 0;    // the same for every message of one module call
    int number = 0;
    std::string name;  // the NAME column of the message file
    std::vector<FormattedArg> args;
    std::string text;  // as formatted
};

// Keeps, for the current module call, where in which buffer each message's
// text went. A module may clear the buffer, write over it or point it
// elsewhere, so a message counts only while its text is still where it was.
class FormattedMessages {
public:
    // The buffer holds no more than this many messages' records; beyond it
    // the oldest are dropped (their texts are no longer matched).
    static constexpr std::size_t MAX_KEPT = 8192;

    // A message's text was appended whole at `offset` of the buffer that
    // begins at `start`. What was recorded at or past `offset` of that
    // buffer has been written over.
    const FormattedMessage& add(const char* start, std::size_t offset, int number, std::string_view name,
                                std::span<const HostArg> args, std::string_view text);
    void clear();

    // The messages a client message for `channel` carries: `sent` is its text,
    // which ends with a part of `output` (the buffer's text, beginning at
    // `start`) behind a short sender prefix. A long output goes out in
    // several parts in order; each channel's next part is looked for after
    // its last one. Empty when `sent` is not from the buffer.
    std::vector<const FormattedMessage*> carried(int16_t channel, const char* start, std::string_view output,
                                                 std::string_view sent);

private:
    struct Entry {
        const char* start;
        std::size_t offset;
        FormattedMessage message;
    };
    struct PartEnd {
        uint64_t generation = 0;
        std::size_t end = 0;
    };

    std::vector<Entry> entries_;
    std::vector<PartEnd> part_ends_;  // by channel
    uint64_t serial_ = 0;
    uint64_t call_ = 1;
    uint64_t generation_ = 1;  // changes whenever the records do
};

}  // namespace wg

// The output buffer and its four pointers, which a module may redirect to
// buffers of its own. Text is appended at `position`, bounded by `end`.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "gavry/host/host.h"

namespace wg {

class OutputBuffer {
public:
    // The host's own work area; nothing of the host reads it.
    static constexpr std::size_t WORK_AREA_SIZE = 4096;

    OutputBuffer();
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    HostOutputPointers* pointers() { return &pointers_; }

    // Points all four pointers back at the host's own buffers and empties them:
    // done before and after every call into a module.
    void reset();
    // Empties the buffer the pointers name: position back at start, a NUL there.
    void clear();

    enum class Appended { Whole, Cut, Refused };
    // Appends at position, never writing at or past end; `position` is left
    // at a NUL. Cut: only what fit was written. Refused: the pointers name no
    // usable space (null, or position outside [start, end)).
    Appended append(std::string_view text);

    // The text between start and position; empty when the pointers are unusable.
    std::string_view text() const;

private:
    bool usable() const;

    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> work_area_;
    HostOutputPointers pointers_{};
};

}  // namespace wg

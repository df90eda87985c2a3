// The output buffer and its four pointers, which a module may redirect to
// buffers of its own. Text is appended at `position`, bounded by `end`.
#include "wgserver/host/output.h"

#include <algorithm>
#include <cstring>

namespace wg {

OutputBuffer::OutputBuffer() : buffer_(new char[HOST_OUTPUT_SIZE]()), work_area_(new char[WORK_AREA_SIZE]()) {
    reset();
}

void OutputBuffer::reset() {
    pointers_.work_area = work_area_.get();
    pointers_.start = buffer_.get();
    pointers_.position = buffer_.get();
    pointers_.end = buffer_.get() + HOST_OUTPUT_SIZE;
    buffer_[0] = '\0';
    work_area_[0] = '\0';
}

bool OutputBuffer::usable() const {
    const HostOutputPointers& p = pointers_;
    return p.start != nullptr && p.position != nullptr && p.end != nullptr && p.start < p.end &&
           p.position >= p.start && p.position < p.end;
}

void OutputBuffer::clear() {
    if (pointers_.start == nullptr || pointers_.end == nullptr || pointers_.start >= pointers_.end) return;
    pointers_.position = pointers_.start;
    *pointers_.position = '\0';
}

OutputBuffer::Appended OutputBuffer::append(std::string_view text) {
    if (!usable()) return Appended::Refused;
    // One byte before end stays for the NUL at position.
    const std::size_t room = static_cast<std::size_t>(pointers_.end - pointers_.position) - 1;
    const std::size_t length = std::min(room, text.size());
    std::memcpy(pointers_.position, text.data(), length);
    pointers_.position += length;
    *pointers_.position = '\0';
    return length == text.size() ? Appended::Whole : Appended::Cut;
}

std::string_view OutputBuffer::text() const {
    if (!usable()) return {};
    return std::string_view(pointers_.start, static_cast<std::size_t>(pointers_.position - pointers_.start));
}

}  // namespace wg

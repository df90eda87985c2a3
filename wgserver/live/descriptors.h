// File descriptors: the process's limit raised and checked against the
// connection limits at start, and one held back for accept() to fall back on.
#pragma once

#include <cstddef>
#include <string>

namespace wg::live {

// Descriptors kept for the server's own files beyond its connections: the
// sales log, mail being delivered, the user file and its lock and temporary
// copy, the message file, listeners, the event loop's own, standard streams.
inline constexpr std::size_t OWN_DESCRIPTORS = 64;

// Raises the soft descriptor limit to the hard one, then checks that
// `connections` (every connection the front ends may hold at once) and
// OWN_DESCRIPTORS fit under it. When they do not, returns false with `error`
// naming the limit and what needs more (`what`: the settings that add up to
// `connections`, for the operator to lower).
bool fit_descriptor_limit(std::size_t connections, const std::string& what, std::string& error);

// One descriptor held open for the moment accept() fails with EMFILE or
// ENFILE: it is given up, the waiting connection accepted and closed at once
// (so the listen queue does not keep waking the loop), and taken again.
// Without it a flood that used up every descriptor would spin the acceptor
// and leave nothing for the sales log or the mail.
class DescriptorReserve {
public:
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Whether `error` (an errno value) means descriptors ran out.
    static bool out_of_descriptors(int error);
    // Turns the connections waiting on `listener` away (a non-blocking
    // listening socket); returns how many.
    std::size_t turn_away(int listener);

private:
    int spare_ = -1;
};

}  // namespace wg::live

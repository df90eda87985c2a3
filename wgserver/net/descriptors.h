// File descriptors: the process's limit raised and checked against the
// connection limits at start, a few held back for accept() and a sale to
// fall back on, and a watch for a limit lowered under the running server.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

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

// Descriptors held open for the moments none is left below the limit: for
// accept() failing with EMFILE or ENFILE (one is given up, the waiting
// connections accepted and closed at once, so that the listen queue does not
// keep waiting the loop, and taken again), and for the files a sale needs
// (the sales log, the mail) when the limit was lowered under the running
// server: while descriptors are short they are given up around every host
// call and taken again after it. Each has a low number, taken at start, so a
// file opened in its place fits under any lowered limit.
class DescriptorReserve {
public:
    // The sales log, and a mail's file, its folders and its queue copy.
    static constexpr std::size_t SPARES = 8;

    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Whether `error` (an errno value) means descriptors ran out.
    static bool out_of_descriptors(int error);
    // Turns the connections waiting on `listener` away (a non-blocking
    // listening socket); returns how many.
    std::size_t turn_away(int listener);

    // Before a host call: gives the spares up when descriptors are short (as
    // the watch last found, or when none is free below the limit now).
    void lend_if_short();
    // After it: takes them again.
    void take_back();
    void set_short(bool short_now) { short_ = short_now; }

private:
    int spares_[SPARES];
    bool lent_ = false;
    bool short_ = false;
};

// How many descriptors are free below the soft limit now, spares not
// counted as free; nothing when that cannot be told.
std::optional<std::size_t> free_descriptors();

// Looks every second whether descriptors run short (fewer than
// SHORT_OF_DESCRIPTORS free below the limit, as when `ulimit -n` is lowered under
// the running server with its connections held): says so on the console
// once, while there is still room, and sets the reserve to be lent around
// host calls; says so again when there is room again.
inline constexpr std::size_t SHORT_OF_DESCRIPTORS = 16;

class DescriptorWatch {
public:
    DescriptorWatch(boost::asio::io_context& io, DescriptorReserve& reserve) : timer_(io), reserve_(reserve) {}
    void start();
    void stop();

private:
    void look();
    boost::asio::steady_timer timer_;
    DescriptorReserve& reserve_;
    bool short_ = false;
};

}  // namespace wg::live

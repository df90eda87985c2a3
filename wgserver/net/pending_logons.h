// Connections that have not logged on yet, counted per address.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "wgserver/text/sequence_checker.h"

namespace wg::live {

// A flood of connections that never log on must not lock everyone else
// out: each address may hold only so many that are still at the log-on
// prompt, telnet and page together. Event loop only.
class PendingLogons {
    struct Counts {
        std::size_t cap;
        std::map<std::string, std::size_t> by_address;
        [[no_unique_address]] SequenceChecker loop_thread;
    };

public:
    // A place among an address's pending connections, given back when the
    // connection logs on (release) or goes.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept { *this = std::move(other); }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        void release();
        explicit operator bool() const { return counts_ != nullptr; }

    private:
        friend class PendingLogons;
        Slot(std::shared_ptr<Counts> counts, std::string address)
            : counts_(std::move(counts)), address_(std::move(address)) {}
        std::shared_ptr<Counts> counts_;
        std::string address_;
    };

    explicit PendingLogons(std::size_t cap_per_address)
        : counts_(std::make_shared<Counts>(Counts{cap_per_address, {}, {}})) {}

    // A slot for a new connection from `address`; an empty one when that
    // address has `cap` pending already.
    Slot take(const std::string& address);
    std::size_t pending(const std::string& address) const;
    std::size_t cap() const { return counts_->cap; }

private:
    std::shared_ptr<Counts> counts_;
};

}  // namespace wg::live

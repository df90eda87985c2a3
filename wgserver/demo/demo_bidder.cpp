// A simulated bidder: reads what the auction room is told, now and then bids.
#include "wgserver/demo/demo_bidder.h"

#include <algorithm>

#include "gavry/host/host.h"
#include "wgserver/text/ascii.h"

namespace wg::demo {

namespace {

constexpr int MAX_AMOUNT = HOST_NUMBER_MAX;  // amounts are 16-bit in the auction

// The number that starts at or after `from`, if digits follow (blanks skipped).
std::optional<int> number_after(std::string_view line, std::size_t from) {
    while (from < line.size() && line[from] == ' ') ++from;
    long value = 0;
    std::size_t i = from;
    while (i < line.size() && is_ascii_digit(line[i]) && value <= MAX_AMOUNT) value = value * 10 + (line[i++] - '0');
    if (i == from || value > MAX_AMOUNT) return std::nullopt;
    return static_cast<int>(value);
}

// The number that ends just before `end` (blanks skipped backwards).
std::optional<int> number_before(std::string_view line, std::size_t end) {
    while (end > 0 && line[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 && is_ascii_digit(line[start - 1])) --start;
    if (start == end || end - start > 5) return std::nullopt;
    return number_after(line, start);
}

// The word that follows `from` (up to a blank or punctuation).
std::string word_at(std::string_view line, std::size_t from) {
    while (from < line.size() && line[from] == ' ') ++from;
    std::size_t end = from;
    while (end < line.size() && line[end] != ' ' && line[end] != '.' && line[end] != ',' && line[end] != '!' &&
           line[end] != '?')
        ++end;
    return std::string(line.substr(from, end - from));
}

// The word that ends just before `end`.
std::string word_before(std::string_view line, std::size_t end) {
    while (end > 0 && line[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 && line[start - 1] != ' ') --start;
    return std::string(line.substr(start, end - start));
}

}  // namespace

DemoBidder::DemoBidder(std::string name, uint32_t seed, char prefix)
    : name_(std::move(name)), prefix_(prefix), random_(seed) {}

void DemoBidder::observe(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) observe_line(text.substr(start, end - start));
        start = end + 1;
    }
}

void DemoBidder::observe_line(std::string_view line) {
    const std::string low = ascii_lowered(line);
    // Any amount at all, for when nothing better was understood.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (is_ascii_digit(line[i]) && (i == 0 || !is_ascii_digit(line[i - 1]))) {
            if (auto n = number_after(line, i)) last_amount_ = *n;
        }
    }
    if (auto at = low.find("opens at"); at != std::string::npos) {
        if (auto n = number_after(line, at + 8)) item_up(*n);
        return;
    }
    if (low.find("sold") != std::string::npos || low.find("passed") != std::string::npos ||
        low.find("nothing up for auction") != std::string::npos) {
        item_open_ = false;
        return;
    }
    if (auto at = low.find("stands at"); at != std::string::npos) {
        if (auto n = number_after(line, at + 9)) high_ = std::max(high_, *n);
        return;
    }
    if (auto at = low.find(" bids "); at != std::string::npos) {
        if (auto n = number_after(line, at + 6)) {
            high_ = *n;
            high_bidder_ = word_before(line, at);
            item_open_ = true;
            understood_ = true;
        }
        return;
    }
    if (auto at = low.find(" from "); at != std::string::npos) {
        if (auto n = number_before(line, at)) {
            high_ = std::max(high_, *n);
            std::string who = word_at(line, at + 6);
            if (!who.empty() && who != "(Starting") high_bidder_ = who;
            item_open_ = true;
        }
    }
}

void DemoBidder::item_up(int opening) {
    item_open_ = true;
    understood_ = true;
    // The opening bid is the one to beat; nobody holds it yet.
    high_ = std::max(opening - 1, 0);
    high_bidder_.clear();
    std::uniform_int_distribution<int> worth(150, 450);  // percent of the opening bid
    long budget = static_cast<long>(std::max(opening, 10)) * worth(random_) / 100;
    budget_ = static_cast<int>(std::min<long>(budget, MAX_AMOUNT));
}

std::optional<std::string> DemoBidder::maybe_bid() {
    std::uniform_int_distribution<int> percent(0, 99);
    if (!item_open_) {
        // Text in a layout never understood: bid now and then above the last amount seen.
        if (understood_ || last_amount_ <= 0 || last_amount_ >= MAX_AMOUNT || percent(random_) >= 10)
            return std::nullopt;
        int amount = std::min(last_amount_ + 1 + percent(random_) % 10, MAX_AMOUNT);
        return std::string(1, prefix_) + "bid " + std::to_string(amount);
    }
    if (high_bidder_ == name_) return std::nullopt;  // no bidding against itself
    if (high_ >= budget_) return std::nullopt;       // too rich for this bidder
    // Keener to open the bidding than to raise it.
    if (percent(random_) >= (high_bidder_.empty() ? 70 : 45)) return std::nullopt;
    int step_max = std::max(2, high_ / 10);
    std::uniform_int_distribution<int> step(1, step_max);
    int amount = std::min(high_ + step(random_), budget_);
    if (amount <= high_) return std::nullopt;
    return std::string(1, prefix_) + "bid " + std::to_string(amount);
}

int DemoBidder::next_pause() {
    std::uniform_int_distribution<int> seconds(3, 9);
    return seconds(random_);
}

}  // namespace wg::demo

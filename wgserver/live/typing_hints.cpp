// Short hints for what users get wrong.
#include "wgserver/live/typing_hints.h"

#include <algorithm>
#include <array>
#include <vector>

#include "gavry/host/host.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

namespace {

// The auction takes its commands with this prefix (its default); the
// teleconference's commands have it too.
constexpr char PREFIX = '/';
constexpr int HIGHEST_BID = HOST_NUMBER_MAX;
constexpr std::size_t MAX_SHOWN = 20;  // of what was typed, so that a hint fits 79 columns

constexpr std::array<std::string_view, 5> CHAT_COMMANDS = {"join", "leave", "who", "channels", "help"};
constexpr std::array<std::string_view, 3> AUCTION_COMMANDS = {"bid", "current", "items"};
constexpr std::array<std::string_view, 5> DESK_COMMANDS = {"pause", "resume", "withdraw", "retract", "next"};
constexpr std::string_view MAX_COMMAND = "max";

// The auction's commands for this user, in the order a tie is settled.
std::vector<std::string_view> auction_commands(HintCommands extra) {
    // The order counts because likely keeps the first of two equal matches: an operator's "re"
    // begins both "resume" and "retract", and gets "resume", which stands earlier in the desk's
    // list.
    std::vector<std::string_view> out(AUCTION_COMMANDS.begin(), AUCTION_COMMANDS.end());
    if (extra.absentee) out.push_back(MAX_COMMAND);
    if (extra.desk) out.insert(out.end(), DESK_COMMANDS.begin(), DESK_COMMANDS.end());
    return out;
}

// An empty word must be refused by hand, since all_of is true of an empty range.
bool is_number(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A text of 20 characters stays whole; one of 21 becomes its first 17 and three dots, again 20.
std::string shown(std::string_view s) {
    if (s.size() <= MAX_SHOWN) return std::string(s);
    return std::string(s.substr(0, MAX_SHOWN - 3)) + "...";
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
std::size_t distance(std::string_view a, std::string_view b) {
    // The table below has room for 32 letters a side. 99 is above either limit in likely, so so
    // long a word gets no suggestion.
    if (a.size() > 32 || b.size() > 32) return 99;
    // d[i][j] is the number of edits from the first i letters of a to the first j of b; row and
    // column 0 stand for the empty text, hence 33 and not 32.
    std::array<std::array<std::size_t, 33>, 33> d{};
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbours swapped count as one edit. "bdi" for "bid" would otherwise cost two
            // substitutions, and likely allows a three-letter word just one.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The command meant: one the typed word begins (a short form), else the
// nearest within one edit (two for longer words).
std::optional<std::string_view> likely(std::string_view word, bool with_auction, HintCommands extra) {
    std::optional<std::string_view> best;
    // One more than the edits allowed, as a command must come in strictly below it: words of five
    // letters or more may be two edits off, shorter ones one.
    std::size_t best_distance = word.size() >= 5 ? 3 : 2;
    auto consider = [&](std::string_view command) {
        if (!word.empty() && command.substr(0, word.size()) == word) {
            // A short form counts as distance 0, so it replaces a near miss found earlier, and no
            // later command can replace it.
            if (!best || best_distance > 0) best = command, best_distance = 0;
            return;
        }
        // An empty word comes here too, but its distance is the command's whole length, at least
        // 3, so nothing is suggested for it.
        std::size_t d = distance(word, command);
        if (d < best_distance) best = command, best_distance = d;
    };
    // The auction's commands go first and so win ties: in the auction room "c" means "current",
    // elsewhere "channels".
    if (with_auction)
        for (std::string_view c : auction_commands(extra)) consider(c);
    for (std::string_view c : CHAT_COMMANDS) consider(c);
    return best;
}

bool is_auction_word(std::string_view word, HintCommands extra) {
    if (word.empty()) return false;
    // Only the commands this user has are looked at, so "pause" is no auction word to someone
    // without the desk. From three letters on a beginning is enough: "cur" stands for "current".
    for (std::string_view c : auction_commands(extra))
        if (c.substr(0, word.size()) == word && (word.size() >= 3 || c == "bid")) return true;
    return false;
}

}  // namespace

std::string unknown_command_hint(std::string_view command, std::string_view rest, bool in_auction_room,
                                 HintCommands extra) {
    // Matching is done in lower case, while the answer quotes the command as it was typed.
    const std::string word = ascii_lowered(command);
    const std::string typed = "Unknown command " + std::string(1, PREFIX) + shown(command) + ".";
    // This comes before the guess, because outside the auction room likely does not know the
    // auction's commands: "/bid 30" would get no more than the pointer to /help.
    if (!in_auction_room && is_auction_word(word, extra) && word.size() >= 3)
        return std::string(1, PREFIX) + shown(command) + " works in the auction room: /join auction\r\n";
    std::optional<std::string_view> meant = likely(word, in_auction_room, extra);
    if (!meant) return typed + " /help lists the commands.\r\n";
    // With a guess made, the typed word is within two edits of a command of at most 8 letters, so
    // it has at most 10. The longest line is then 17 + 10 + 1 for the first sentence, 15 + 8 for
    // the command, 21 for the arguments with their blank and 1 for the question mark: 73 columns.
    std::string args = shown(trim_spaces(rest));
    return typed + " Did you mean " + std::string(1, PREFIX) + std::string(*meant) + (args.empty() ? "" : " " + args) +
           "?\r\n";
}

std::optional<std::string> unprefixed_command_hint(std::string_view typed, HintCommands extra) {
    std::string_view line = trim_spaces(typed);
    const std::size_t blank = line.find(' ');
    const std::string word = ascii_lowered(line.substr(0, blank));
    // The test for npos is needed: substr throws when its start lies past the end of the text.
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : trim_spaces(line.substr(blank));
    std::string_view command;
    std::string_view args;  // shown after the command
    const std::size_t gap = rest.find(' ');
    // With a single word after the command, second is that same word again, so the /max case below
    // must also ask that there is a gap.
    const std::string_view second = gap == std::string_view::npos ? rest : trim_spaces(rest.substr(gap));
    // A digit has to follow, so "bid" alone or "bid high" passes as talk. Of "b 30 please" just
    // the 30 is repeated.
    if ((word == "b" || word == "bid") && !rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        command = "bid";
        args = rest.substr(0, gap);
    } else if (extra.absentee && word == MAX_COMMAND && gap != std::string_view::npos &&
               is_number(rest.substr(0, gap)) && is_number(second.substr(0, second.find(' ')))) {
        // Both numbers, so that talk of a "max 3" of anything is left alone.
        command = MAX_COMMAND;
        // second is a view into rest, so the difference of their pointers is its offset. For "max
        // 3 200 please" it starts at 2 and is 3 long, which gives 5 and "3 200". The min covers an
        // amount that ends the line, where find returns npos.
        const std::size_t amount_end =
            static_cast<std::size_t>(second.data() - rest.data()) + std::min(second.size(), second.find(' '));
        args = rest.substr(0, amount_end);
    } else if (extra.desk && word == "next" && is_number(rest)) {
        command = "next";
        args = rest;
    } else if (extra.desk && rest.empty() &&
               (word == "pause" || word == "resume" || word == "withdraw" || word == "retract")) {
        // command is a view of word here, so word has to live until the example is built.
        command = word;
    } else if (rest.empty() && word.size() >= 3 && std::string_view("current").substr(0, word.size()) == word) {
        command = "current";
    } else if (rest.empty() && word.size() >= 3 && std::string_view("items").substr(0, word.size()) == word) {
        command = "items";
    } else {
        return std::nullopt;
    }
    std::string example = std::string(1, PREFIX) + std::string(command);
    if (!args.empty()) example += " " + shown(args);
    return "(That went to the room as talk. Auction commands begin with " + std::string(1, PREFIX) + ": " + example +
           ")\r\n";
}

std::optional<std::string> bid_range_hint(std::string_view typed) {
    std::string_view line = trim_spaces(typed);
    if (line.empty() || line.front() != PREFIX) return std::nullopt;
    line.remove_prefix(1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || ascii_lowered(line.substr(0, blank)) != "bid") return std::nullopt;
    std::string_view amount = trim_spaces(line.substr(blank));
    long value = 0;
    std::size_t digits = 0;
    for (; digits < amount.size() && amount[digits] >= '0' && amount[digits] <= '9'; ++digits) {
        value = value * 10 + (amount[digits] - '0');
        // Stopping at the first value past the limit keeps a long row of digits from overflowing
        // value.
        if (value > HIGHEST_BID) break;
    }
    // Silent when no number follows or when the amount is within the limit; what else may be wrong
    // with the line is not judged here.
    if (digits == 0 || value <= HIGHEST_BID) return std::nullopt;
    return "The highest bid the auction takes is " + std::to_string(HIGHEST_BID) + ".\r\n";
}

}  // namespace wg::live

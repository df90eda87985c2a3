// How a user's terminal is driven: the user's choice, kept with the account.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wg {

// Character: the server echoes and edits the line (the line editor). Line:
// the client echoes and edits, and prompts end with IAC EOR or IAC GA so
// that MUD clients see where they end. Automatic: line mode for a client
// that refuses the server's echo or names itself as a MUD client, else
// character mode.
enum class TerminalMode : uint8_t { Automatic, Character, Line };

// The names kept in the account: "auto", "character", "line".
inline std::string_view terminal_mode_name(TerminalMode mode) {
    switch (mode) {
    case TerminalMode::Automatic:
        return "auto";
    case TerminalMode::Character:
        return "character";
    case TerminalMode::Line:
        return "line";
    }
    return "auto";
}

inline std::optional<TerminalMode> terminal_mode_named(std::string_view name) {
    if (name == "auto") return TerminalMode::Automatic;
    if (name == "character") return TerminalMode::Character;
    if (name == "line") return TerminalMode::Line;
    return std::nullopt;
}

}  // namespace wg

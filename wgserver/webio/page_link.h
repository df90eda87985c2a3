// The messages between a page connection's two halves: its socket on an I/O
// thread (HTTP, the WebSocket, the protocol's texts) and its handle on the host thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace wg::web {

// What the handle tells the socket (PeerMessage::kind).
enum class ToSocket : uint8_t {
    Admit,     // the upgrade goes on; number: the seconds it has to log on
    Refuse,    // the upgrade is refused: number is the HTTP status, text the answer's
    Text,      // queue text: a text frame, the same for every page that gets it
    State,     // queue text (a frame), a room state of kind `number` that replaces one still waiting
    LoggedOn,  // text: the user id; number 1 for an operator (typing unlimited)
    Lift,      // the user became an operator
    Close,     // the close handshake: number is the code, text the reason
    Kill,      // close the socket at once
    Taken,     // the host has dealt with one Request
};

// What the socket tells the handle.
enum class ToHost : uint8_t {
    Upgrade,  // the page's WebSocket asked for, from an allowed origin
    Request,  // payload: a PageMessage, decoded; answered by Taken
    Line,     // text: a line typed, through the input rate limit
    Closed,   // the connection is over; nothing follows
};

// Set by the socket once it is closing, read by the handle: what the socket
// handed over before and the host has not dealt with yet is dropped, not
// worked through for a page that will never see the answers.
using SocketClosing = std::shared_ptr<std::atomic<bool>>;

}  // namespace wg::web

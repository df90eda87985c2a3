// The host thread's side of one user's connection: what sessions call, and what the host knows of it.
#include "wgserver/net/connection_handle.h"

#include "wgserver/net/connection.h"

namespace wg::live {

// Turns the host thread's calls on a connection into messages through its link, and takes in what
// the connection's loop sends back by way of arrived(). open_ is the host's own view of the
// connection: it falls when the host closes or aborts, or when Closed arrives, and text sent after
// that is dropped here. label_ doubles as the mark of a user logged on.
void ConnectionHandle::start() {
    WG_ON_THREAD(host_thread_);
    connection_.link().start(connection_);
}

void ConnectionHandle::set_echo(bool on) {
    WG_ON_THREAD(host_thread_);
    connection_.link().send(ToConnection::Kind::Echo, connection_, on);
}

void ConnectionHandle::set_terminal_mode(TerminalMode mode) {
    WG_ON_THREAD(host_thread_);
    connection_.link().send(ToConnection::Kind::Mode, connection_, false, {}, mode);
}

const std::string& ConnectionHandle::terminal_mode_in_use() const {
    WG_ON_THREAD(host_thread_);
    return mode_in_use_;
}

void ConnectionHandle::set_events(ConnectionEvents* events) {
    WG_ON_THREAD(host_thread_);
    events_ = events;
}

void ConnectionHandle::set_label(std::string label) {
    WG_ON_THREAD(host_thread_);
    // Copied before the move below: describe() needs the text, and arrived() stops sending Resume
    // once it is not empty.
    label_ = label;
    connection_.link().send(ToConnection::Kind::Label, connection_, false, std::move(label));
}

void ConnectionHandle::attended() {
    WG_ON_THREAD(host_thread_);
    if (open_) connection_.link().send(ToConnection::Kind::Attended, connection_);
}

void ConnectionHandle::send(const SharedText& text) {
    WG_ON_THREAD(host_thread_);
    if (open_ && text && !text->empty()) connection_.link().send_text(connection_, text);
}

void ConnectionHandle::send(std::string_view text) {
    WG_ON_THREAD(host_thread_);
    if (open_ && !text.empty()) connection_.link().send_text(connection_, std::make_shared<const std::string>(text));
}

void ConnectionHandle::close_after_output(std::string_view reason) {
    WG_ON_THREAD(host_thread_);
    if (!open_) return;
    // Cleared before the message goes out, since a direct link applies it at once; a second call
    // then returns above and the first reason stands.
    open_ = false;
    connection_.link().send(ToConnection::Kind::CloseAfterOutput, connection_, false, std::string(reason));
}

// Does not look at open_ first, so it still gets through after close_after_output() and can cut
// short a connection that is writing its last lines.
void ConnectionHandle::abort(std::string_view reason) {
    WG_ON_THREAD(host_thread_);
    open_ = false;
    connection_.link().send(ToConnection::Kind::Abort, connection_, false, std::string(reason));
}

std::string_view ConnectionHandle::transport_name() const { return connection_.transport_name(); }

const std::string& ConnectionHandle::peer_address() const { return connection_.peer_address(); }

uint64_t ConnectionHandle::id() const { return connection_.id(); }

void ConnectionHandle::last_words(std::string_view text) { connection_.last_words(text); }

std::string ConnectionHandle::describe() const {
    WG_ON_THREAD(host_thread_);
    if (label_.empty()) return connection_.peer_address();
    return label_ + "@" + connection_.peer_address();
}

void ConnectionHandle::arrived(FromConnection& message) {
    WG_ON_THREAD(host_thread_);
    switch (message.kind) {
    case FromConnection::Kind::Line:
        // Without an events object the line is dropped, but the Resume below still goes out, or
        // input before log-on would stay held.
        if (events_) events_->on_line(std::move(message.line));
        // The answer is queued; the next line may be decoded (with the echo it set).
        if (label_.empty() && open_ && connection_.link().across_threads())
            connection_.link().send(ToConnection::Kind::Resume, connection_);
        return;
    case FromConnection::Kind::Mode:
        mode_in_use_ = std::move(message.line);
        return;
    case FromConnection::Kind::Closed:
        // The close may have begun on the connection's side, so text sent from on_closed() must
        // already be refused.
        open_ = false;
        if (events_) events_->on_closed();
        // Behind every message already on its way to the connection's loop.
        connection_.link().release(std::move(self_keep_));
        return;
    }
}

}  // namespace wg::live

// The telnet transport: a TCP socket speaking telnet through the codec.
#include "wgserver/net/telnet_connection.h"

#include <sys/socket.h>

#include <memory>
#include <optional>

#include "wgserver/net/keepalive.h"

namespace wg::live {

namespace {

// Input is read into one buffer of the loop's thread, not one per
// connection: an idle member holds no read buffer, and a busy one is read in
// large pieces. A thread's handlers run one at a time and nothing reads while
// a piece is being handled, so one buffer serves every connection on the thread.
constexpr std::size_t READ_CHUNK = 64 * 1024;
// One read per readiness: a connection that keeps sending cannot hold the
// loop, nor queue for the others more than one read's worth in one pass.
constexpr int READS_PER_PASS = 1;

uint8_t* read_chunk() {
    thread_local std::unique_ptr<uint8_t[]> chunk(new uint8_t[READ_CHUNK]);
    return chunk.get();
}

TelnetLimits codec_limits(const ConnectionLimits& limits) {
    TelnetLimits t;
    t.line_capacity = limits.line_capacity;
    return t;
}

}  // namespace

TelnetConnection::TelnetConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket,
                                   const ConnectionLimits& limits, std::string peer_address)
    : Connection(io, limits, std::move(peer_address)),
      socket_(std::move(socket)),
      codec_(codec_limits(limits)),
      native_fd_(socket_.native_handle()) {}

void TelnetConnection::transport_set_echo(bool on) { send_raw(codec_.set_echo(on)); }

void TelnetConnection::transport_set_terminal_mode(TerminalMode mode) { send_raw(codec_.set_mode(mode)); }

std::string TelnetConnection::transport_mode_in_use() const {
    return codec_.line_mode() ? "line mode" : "character mode";
}

void TelnetConnection::last_words(std::string_view text) {
    // A plain send on the descriptor: the process is ending, and the socket
    // object may be its I/O thread's.
    if (native_fd_ < 0) return;
    [[maybe_unused]] ssize_t sent = ::send(native_fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void TelnetConnection::transport_start() {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    enable_keepalive(socket_.native_handle());
    send_raw(codec_.start());
    read_more();
}

void TelnetConnection::read_more() {
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_read, [self = self()](const boost::system::error_code& ec) {
        if (ec) {
            self->transport_failed(ec);
            return;
        }
        self->read_ready();
    });
}

void TelnetConnection::read_ready() {
    uint8_t* chunk = read_chunk();
    for (int i = 0; i < READS_PER_PASS && reading(); ++i) {
        boost::system::error_code ec;
        const std::size_t size = socket_.read_some(boost::asio::buffer(chunk, READ_CHUNK), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) break;
        if (ec) {
            transport_failed(ec);
            return;
        }
        if (!received(chunk, size)) return;
        if (size < READ_CHUNK) break;
    }
    if (reading()) read_more();
}

bool TelnetConnection::received(const uint8_t* bytes, std::size_t size) {
    if (!reading()) return false;
    // Fed up to each line end at a time, so that a change of echo made for
    // the next prompt (a password) holds for the bytes typed after the line.
    std::size_t pos = 0;
    while (pos < size && reading()) {
        std::size_t end = pos;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        if (end < size) ++end;
        TelnetInput in;
        codec_.feed(std::span<const uint8_t>(bytes + pos, end - pos), in);
        pos = end;
        if (in.tls) {
            queue_text(std::make_shared<const std::string>(
                "This port speaks telnet, not TLS: connect with a telnet client.\r\n"));
            begin_close("TLS handshake on the telnet port");
            return false;
        }
        send_raw(std::move(in.reply));
        // Negotiation (TTYPE, a refused echo) may have chosen line mode.
        report_terminal_mode();
        const bool had_line = !in.lines.empty();
        for (auto& line : in.lines) receive_line(std::move(line));
        if (in.cut > 0) line_was_cut();
        if (in.flooding && reading()) {
            queue_text(std::make_shared<const std::string>("\r\nInput line far too long; disconnected.\r\n"));
            begin_close("input without a line end past the limit");
            return false;
        }
        if (had_line && input_waits() && reading()) {
            held_.append(reinterpret_cast<const char*>(bytes + pos), size - pos);
            holding_ = true;
            return false;
        }
    }
    return reading();
}

void TelnetConnection::transport_resume() {
    if (!holding_) return;
    holding_ = false;
    std::string bytes;
    bytes.swap(held_);
    if (received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) && reading()) read_more();
}

std::size_t TelnetConnection::transport_send(std::string_view bytes, boost::system::error_code& ec) {
    return socket_.write_some(boost::asio::buffer(bytes.data(), bytes.size()), ec);
}

void TelnetConnection::transport_wait_writable() {
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                       [self = self()](const boost::system::error_code& ec) { self->writable(ec); });
}

void TelnetConnection::transport_close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

SharedText TelnetConnection::transport_encode(const SharedText& text) {
    // Network text already ends its lines in CR LF. Shared broadcast buffers
    // are copied only for a user with a partial line or a prompt on the
    // screen, a line to wrap, an IAC to double or a prompt mark to add. The
    // members of a broadcast come one after another on this thread, and those
    // with nothing on their row at one width see the same bytes: the copy made
    // for the first of them serves the rest. On an I/O thread that copy is
    // made even when nothing changes, so that the queues of this thread's
    // members count their references on a buffer of this thread's, not on
    // one that every thread's members share.
    struct LastScreen {
        SharedText source;
        unsigned width = 0;
        SharedText screen;
    };
    thread_local LastScreen last;
    const std::optional<unsigned> width = codec_.plain_lines_width(*text);
    if (width && last.source == text && last.width == *width) {
        codec_.shown_plain_lines();
        return last.screen;
    }
    std::string screen;
    SharedText out = text;
    if (codec_.screen_output(*text, screen))
        out = std::make_shared<const std::string>(std::move(screen));
    else if (width && on_io_thread())
        out = std::make_shared<const std::string>(*text);
    if (width) last = {text, *width, out};
    return out;
}

}  // namespace wg::live

// TCP keepalive, so that a peer that vanished without a word is noticed.
#pragma once

namespace wg::live {

// Probes after 60 seconds of silence, every 10 seconds, 6 of them: a dead
// peer is noticed within about two minutes and its session ends, so that
// its user can log straight back on. Failures are ignored: the idle timeout
// still ends such a connection.
void enable_keepalive(int socket_fd);

}  // namespace wg::live

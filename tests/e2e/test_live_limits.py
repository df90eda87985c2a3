#!/usr/bin/python3
"""Live mode under pressure and bad input: a client that stops reading is
disconnected while the others get every line; one that vanishes mid-broadcast
changes nothing, as does one that hangs up while its password is being
checked or hashed; telnet garbage, control bytes, endless lines and a TLS
handshake get a clear answer or a closed connection; connection limits and
the idle timeout hold."""
import os
import re
import socket
import struct
import sys
import time
import unittest

import live_harness as live


class SlowReader(unittest.TestCase):
    def test_slow_reader_is_disconnected_and_nothing_is_lost(self):
        # No input rate limit: the talker floods on purpose.
        server = live.Server(live.make_data_dir(), "--max-queue", "65536", "--registrations-per-hour", "0",
                             "--input-rate", "0")
        sockets = []
        try:
            # Its receive buffer is small, so the server's queue for it really fills.
            slow = live.raw_register(server.port, "slow", "slow-pass-1", rcvbuf=2048)
            quitter = live.raw_register(server.port, "quitter", "quit-pass-1")
            watcher_sock = live.raw_register(server.port, "watcher", "watch-pass-1")
            talker = live.raw_register(server.port, "talker", "talk-pass-1")
            sockets += [slow, quitter, watcher_sock, talker]
            watcher = live.Collector(watcher_sock)

            sent = 0
            disconnected = None
            while sent < 20000 and disconnected is None:
                batch = b"".join(b"line %05d %s\r\n" % (sent + i, b"x" * 200) for i in range(100))
                talker.sendall(batch)
                sent += 100
                if sent == 300:
                    # Gone without a goodbye, while the lines are being relayed.
                    quitter.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    quitter.close()
                try:
                    disconnected = server.wait_console(
                        r"disconnecting slow@127\.0\.0\.1: output queue passed 65536 bytes", timeout=0.05)
                except AssertionError:
                    pass
            self.assertIsNotNone(disconnected, "the slow reader was never disconnected")
            talker.sendall(b"line %05d the last one\r\n" % sent)

            # The watcher got every line, in order, and the talker is still served.
            watcher.wait_for(b"talker: line %05d the last one" % sent)
            numbers = [int(n) for n in re.findall(rb"talker: line (\d{5})", watcher.data)]
            self.assertEqual(numbers, list(range(sent + 1)))
            talker.sendall(b"/who\r\n")
            who = live.read_until_match(talker, rb"In main: ([^\r]*)\r\n").group(1)
            self.assertEqual(sorted(who.split()), [b"talker", b"watcher"])
            watcher.wait_for(b"*** slow has left main.")
            watcher.wait_for(b"*** quitter has left main.")
        finally:
            for s in sockets:
                s.close()
            self.assertEqual(server.stop(), 0)


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Its tests register six users from one address.
        cls.server = live.Server(live.make_data_dir(), "--registrations-per-hour", "20")

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    def test_tls_handshake_gets_one_clear_line(self):
        s = live.raw_connect(self.server.port)
        s.sendall(bytes.fromhex("16030100a5010000a10303") + os.urandom(64))
        self.assertIn(b"This port speaks telnet, not TLS", live.read_to_close(s))
        s.close()
        self.server.wait_console(r"TLS handshake on the telnet port")

    def test_endless_line_is_closed(self):
        s = live.raw_connect(self.server.port)
        live.read_until(s, b"User id: ")
        s.sendall(b"x" * 10000)
        self.assertIn(b"Input line far too long; disconnected.", live.read_to_close(s))
        s.close()

    def test_a_long_line_is_cut_with_a_word_and_a_flood_relayed_nowhere(self):
        listener = live.raw_register(self.server.port, "longwatch", "watch-pass-1")
        seen = live.Collector(listener)
        s = live.raw_register(self.server.port, "longtalk", "talk-pass-1")
        s.sendall(b"w" * 300 + b"\r\n")
        live.read_until(s, b"Your line was cut after 255 bytes; the rest was dropped.\r\n")
        seen.wait_for(b"longtalk:")
        # Past the flood limit, line end and all: nothing of it is said.
        s.sendall(b"y" * 16384 + b"\r\n")
        self.assertIn(b"Input line far too long; disconnected.", live.read_to_close(s))
        s.close()
        seen.wait_for(b"*** longtalk has left main.")
        self.assertNotIn(b"yyy", seen.data)
        listener.close()

    def test_garbage_and_control_bytes_are_dropped(self):
        listener = live.raw_register(self.server.port, "listener", "listen-pass-1")
        s = live.raw_connect(self.server.port)
        live.read_until(s, b"User id: ")
        # Negotiation for options nobody offered, a subnegotiation running
        # far past its bound, IAC before a byte that is no command, and
        # control bytes and escape sequences in the data.
        s.sendall(b"\xff\xfd\x05\xff\xfb\x2a\xff\xfa\x18\x00" + b"z" * 300 + b"\xff\xf0"
                  b"\xff\x01\xff\xf4\x00\x01\x02\x1b[2J\x1bOP\x07\r\n")
        for line, answer in ((b"new", b"Choose a user id"), (b"gar\x00bled\x1b[1m", b"Choose a password"),
                             (b"garbled-pass-1", b"same password again"), (b"garbled-pass-1", b"Choice: "),
                             (b"t", b"in main")):
            s.sendall(line + b"\r\n")
            live.read_until(s, answer)
        s.sendall(b"hi\x07 there\x1b[31m!\x08?\r\n")
        self.assertIn(b"garbled: hi there?\r\n", live.read_until(listener, b"garbled: hi there?\r\n"))
        s.close()
        listener.close()

    def test_hang_up_while_the_password_is_checked(self):
        live.raw_register(self.server.port, "hangup", "hangup-pass-1").close()
        # Each hangs up straight after its password: a right one, a wrong one,
        # and the second entry of a registration.
        for lines in ((b"hangup", b"hangup-pass-1"), (b"nobody-hangs-up", b"wrong-pass-1"),
                      (b"new", b"gone-before-welcome", b"gone-pass-1", b"gone-pass-1")):
            s = live.raw_connect(self.server.port)
            live.read_until(s, b"User id: ")
            s.sendall(b"".join(line + b"\r\n" for line in lines))
            s.close()
            if lines[0] == b"nobody-hangs-up":
                # The wrong password still counts, though nobody is left to tell.
                # Waited for before the next connection: connections on
                # different I/O threads are not handled in the order they came,
                # and a failure the next one made first would delay this check.
                self.server.wait_console(r'failed log-on as "nobody-hangs-up" from 127\.0\.0\.1')

        s = live.raw_connect(self.server.port)
        live.read_until(s, b"User id: ")
        s.sendall(b"hangup\r\n")
        live.read_until(s, b"Password: ")
        s.sendall(b"hangup-pass-1\r\n")
        self.assertIn(b"Hello, hangup.", live.read_until(s, b"Choice: "))
        s.sendall(b"t\r\n")
        live.read_until(s, b"in main")
        s.close()

        s = live.raw_connect(self.server.port)
        self.assertIn(b"User id: ", live.read_until(s, b"User id: "))
        s.close()


class Limits(unittest.TestCase):
    def test_limits_idle_timeout_and_registration_off(self):
        server = live.Server(live.make_data_dir(), "--max-per-address", "2", "--idle-timeout", "2",
                             "--no-registration", "--logon-delay", "0")
        try:
            first, second = live.raw_connect(server.port), live.raw_connect(server.port)
            greeting = live.read_until(first, b"User id: ")
            self.assertNotIn(b"NEW", greeting)
            live.read_until(second, b"User id: ")
            third = live.raw_connect(server.port)
            self.assertIn(b"Too many connections from your address", live.read_to_close(third))
            third.close()

            # Without registration, "new" is a user id like any other.
            first.sendall(b"new\r\n")
            live.read_until(first, b"Password: ")
            first.sendall(b"whatever-1\r\n")
            live.read_until(first, b"Wrong user id or password.")

            self.assertIn(b"No input for too long; disconnected.", live.read_to_close(second))
            second.close()
            server.wait_console(r"closing 127\.0\.0\.1: idle for 2 seconds")
            # The freed place takes a new connection. The server frees it once
            # the closed connection is gone, a moment after the console line.
            for attempt in range(20):
                fourth = live.raw_connect(server.port)
                try:
                    live.read_until(fourth, b"User id: ")
                    break
                except AssertionError:
                    fourth.close()
                    if attempt == 19:
                        raise
                    time.sleep(0.1)
            for s in (first, fourth):
                s.close()
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    sys.exit(unittest.main())

#!/usr/bin/python3
"""Room fan-out across I/O threads: with several senders talking at once to
members spread over the threads, every member hears the same lines in the
same order (each sender's in the order sent); slow readers on different
threads are dropped without holding up the others; the same holds with the
single event-loop thread, and with a room that fills only some of the threads. Typing is not paced here: the senders burst."""
import os
import re
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_harness as live

MEMBERS = 24
SENDERS = 3
LINES = 60
LINE = re.compile(rb"(m\d\d): line (\d+)\r\n")


def joined(server, name):
    s = live.raw_register(server.port, name, "fanout-pass-%s" % name)
    s.sendall(b"/join auction\r\n")
    live.read_until_match(s, rb"You are (alone )?in auction")
    return s


class Ordering(unittest.TestCase):
    def run_room(self, io_threads, *more):
        server = live.Server(live.make_data_dir(), "--io-threads", str(io_threads), "--registrations-per-hour", "0",
                             "--max-per-address", "100", "--max-pending-per-address", "100", "--input-rate", "0",
                             *more)
        sockets = []
        try:
            server.wait_hooked()
            names = ["m%02d" % i for i in range(MEMBERS)]
            for name in names:
                sockets.append(joined(server, name))
            collectors = [live.Collector(s) for s in sockets]
            senders = sockets[:SENDERS]

            def talk(index):
                # Bursts, so that lines of different senders interleave at the host.
                for start in range(0, LINES, 10):
                    senders[index].sendall(b"".join(b"line %d\r\n" % n for n in range(start, start + 10)))

            threads = [threading.Thread(target=talk, args=(i,)) for i in range(SENDERS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(live.TIMEOUT)
            # Everyone hears the last line of every other sender.
            for i, c in enumerate(collectors):
                for k in range(SENDERS):
                    if k != i:
                        c.wait_for(b"m%02d: line %d\r\n" % (k, LINES - 1))

            def heard(c):
                return [(m.group(1), int(m.group(2))) for m in LINE.finditer(c.data)]

            reference = heard(collectors[-1])   # a member who only listens
            self.assertEqual(len(reference), SENDERS * LINES)
            for k in range(SENDERS):
                own = [n for who, n in reference if who == names[k].encode()]
                self.assertEqual(own, list(range(LINES)), "lines of %s out of order" % names[k])
            for i, c in enumerate(collectors):
                expected = [x for x in reference if x[0] != names[i].encode()]
                self.assertEqual(heard(c), expected, "%s heard another order" % names[i])
        finally:
            for s in sockets:
                s.close()
            self.assertEqual(server.stop(), 0)

    def test_one_order_for_every_member_across_threads(self):
        self.run_room(4)

    def test_one_order_with_some_threads_left_unused(self):
        # Ten connections a thread: the room fills three of the four.
        self.run_room(4, "--io-thread-fill", "10")

    def test_one_order_on_the_single_thread(self):
        self.run_room(0)


class SlowReaders(unittest.TestCase):
    def test_slow_readers_on_different_threads_are_dropped_alone(self):
        # Four threads, connections dealt out in turn: the two slow readers and
        # the two watchers sit on different threads.
        server = live.Server(live.make_data_dir(), "--io-threads", "4", "--max-queue", "65536",
                             "--registrations-per-hour", "0", "--input-rate", "0")
        sockets = []
        try:
            slow = [live.raw_register(server.port, "slow%d" % i, "slow-pass-%d" % i, rcvbuf=2048) for i in range(2)]
            watchers = [live.raw_register(server.port, "watch%d" % i, "watch-pass-%d" % i) for i in range(2)]
            talker = live.raw_register(server.port, "talker", "talk-pass-1")
            sockets += slow + watchers + [talker]
            collectors = [live.Collector(w) for w in watchers]
            sent = 0
            gone = [False]
            while sent < 20000:
                talker.sendall(b"".join(b"line %05d %s\r\n" % (sent + i, b"x" * 200) for i in range(100)))
                sent += 100
                try:
                    for i in range(2):
                        server.wait_console(r"disconnecting slow%d@127\.0\.0\.1: output queue passed 65536" % i,
                                            timeout=0.05)
                    gone = [True]
                    break
                except AssertionError:
                    gone = [False]
            self.assertTrue(all(gone), "a slow reader was never disconnected:\n" + server.console_text())
            talker.sendall(b"line %05d the last one\r\n" % sent)
            for c in collectors:
                c.wait_for(b"talker: line %05d the last one" % sent)
                numbers = [int(n) for n in re.findall(rb"talker: line (\d{5})", c.data)]
                self.assertEqual(numbers, list(range(sent + 1)))
                c.wait_for(b"*** slow0 has left main.")
                c.wait_for(b"*** slow1 has left main.")
        finally:
            for s in sockets:
                s.close()
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()

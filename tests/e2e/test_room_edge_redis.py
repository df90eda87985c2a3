"""A room's edge across a Redis restart: redis-server of the test's own
(every write on disk before its reply), a core and an edge holding telnet
users. Redis is killed with SIGKILL just after a bid is typed, another bid
is typed while it is away, and it is started again on the same port. Every
bid typed is applied once, every member sees each of the room's lines once
and in order, and the streams between the edge and the core hold each of
their numbered entries once."""
import re
import signal
import sys
import time
import unittest

import live_harness as live
from redis_harness import REDIS, RedisServer

ITEM = "7,100,Sysop,Brass ship's bell"
OPERATOR_NEW = "op-chosen-pass-3"
BIDS = [("alice", 150), ("bob", 200), ("alice", 250), ("bob", 300), ("alice", 350)]
# What the room says, in the order it says it, each once.
ROOM_LINES = ["Bidding opens at 100"] + ["New bid! %s bids %d." % bid for bid in BIDS] + ["SOLD! To alice:"]
# A generous wait for what comes after Redis is back, on a slow machine.
LONG = 60


def stream(redis, key):
    """The entries of a stream, in order: each a dict of its fields."""
    entries = []
    for line in redis.cli("--no-raw", "XRANGE", key, "-", "+"):
        if re.match(r'^ *\d+\) 1\) "\d+-\d+"$', line):
            entries.append([])
            continue
        value = re.search(r'"((?:[^"\\]|\\.)*)"$', line)
        if value and entries:
            entries[-1].append(value.group(1))
    return [dict(zip(fields[::2], fields[1::2])) for fields in entries]


@unittest.skipIf(REDIS is None, "redis-server is not installed (scripts/setup-packages installs it)")
class RoomEdgeRedis(unittest.TestCase):
    def test_a_redis_restart_loses_no_line_and_applies_no_bid_twice(self):
        redis = RedisServer(durable=True)
        self.addCleanup(redis.stop)
        # Calls slow enough that the lot is not sold while Redis comes back.
        data = live.make_data_dir({"CALLSEC": "4", "COOLDWN": "1"}, [ITEM])
        room = ("--redis", "127.0.0.1:%d" % redis.port, "--room", "r")
        core = live.Server(data, "--role", "core", *room, "--logon-delay", "0", "--edge-grace", "0")
        self.addCleanup(core.stop)
        edge = live.Server(None, "--role", "edge", *room, "--edge-id", "edge-a")
        self.addCleanup(edge.stop, signal.SIGKILL)
        edge.wait_console(r"bus: edge edge-a of room \"r\"")
        clients = []
        try:
            alice, bob = edge.telnet(), edge.telnet()
            op = core.telnet()
            clients += [alice, bob, op]
            members = {"alice": alice, "bob": bob}
            alice.register("alice", "alice-secret-1")
            bob.register("bob", "bob-secret-22")
            op.first_operator_logon("Sysop", core.first_operator_password(), OPERATOR_NEW)
            for user in (alice, bob, op):
                user.join_auction()
            # The gavel cools for a few calls after the start: asked again until it opens.
            deadline = time.monotonic() + LONG
            while True:
                op.line("AUCTION START")
                if op.child.expect(["Bidding opens at 100", "let the gavel cool"], timeout=LONG) == 0:
                    break
                self.assertLess(time.monotonic(), deadline, "the auction did not open")
                time.sleep(1)
            for user in (alice, bob):
                user.child.expect("Bidding opens at 100", timeout=LONG)

            def seen_by_all(bid):
                for user in (alice, bob, op):
                    user.child.expect(re.escape("New bid! %s bids %d." % bid), timeout=LONG)

            for bid in BIDS[:2]:
                members[bid[0]].line("/bid %d" % bid[1])
                seen_by_all(bid)
            # Killed with the bid on its way: its event, or the room's answer, may be in flight.
            members[BIDS[2][0]].line("/bid %d" % BIDS[2][1])
            redis.kill()
            edge.wait_console(r"bus: Redis at 127\.0\.0\.1:\d+: .*; trying again")
            # Typed while Redis is away: it waits on the edge.
            members[BIDS[3][0]].line("/bid %d" % BIDS[3][1])
            redis.start()
            core.wait_console(r"bus: Redis is back; the room takes lines again", LONG)
            seen_by_all(BIDS[2])
            seen_by_all(BIDS[3])
            members[BIDS[4][0]].line("/bid %d" % BIDS[4][1])
            seen_by_all(BIDS[4])
            for user in (alice, bob, op):
                user.child.expect(r"SOLD! To alice:", timeout=LONG)

            for user in (alice, bob, op):
                transcript = user.transcript()
                at = 0
                for line in ROOM_LINES:
                    self.assertEqual(transcript.count(line), 1, (line, transcript))
                    at = transcript.find(line, at)
                    self.assertGreaterEqual(at, 0, (line, transcript))
            sales = (data / "gavrySALES.csv").read_bytes().decode("latin-1")
            self.assertRegex(sales, r'^\d{4}-\d\d-\d\d,\d\d:\d\d,"alice","7","\$350","Brass ship\'s bell"\r\n$')
            # Each numbered entry once, none missing: the edge's events, and the core's batches for the edge.
            events = [int(e["seq"]) for e in stream(redis, "gv:r:in") if e.get("edge") == "edge-a"]
            self.assertEqual(events, list(range(1, len(events) + 1)))
            batches = stream(redis, "gv:r:out:edge-a")
            self.assertEqual({b["run"] for b in batches}, {batches[0]["run"]})
            self.assertEqual([int(b["seq"]) for b in batches], list(range(1, len(batches) + 1)))
            self.assertNotRegex(core.console_text(), r"refused gv:r:in entry")
            self.assertNotIn("skipped gv:r:out", edge.console_text())
        finally:
            for client in clients:
                client.close()


if __name__ == "__main__":
    sys.exit(unittest.main())

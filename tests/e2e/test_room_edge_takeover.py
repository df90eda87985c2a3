"""An edge's users across a takeover: redis-server of the test's own, a core,
a standby and three edges, the operator and two bidders on telnet through
the edges. The core (and with it one edge) is killed with SIGKILL in the
middle of a lot, with a bid typed while no core runs; the standby takes the
room over and keeps the live edges' users: still connected and logged on,
in the auction room, bidding on. Every room line reaches each of them once
and in order, every accepted bid counts, every sale is in the sales log once
and mailed once, and the dead edge's user is kept for the grace, then hung up."""
import re
import shutil
import signal
import sys
import time
import unittest

import live_harness as live
from redis_harness import REDIS, RedisServer
from test_room_takeover import mailed, sales_lots

ITEMS = ["1,100,Sysop,Oak chair", "2,200,Sysop,Tin lamp", "3,300,Sysop,Clay jug"]
OPERATOR_NEW = "op-chosen-pass-3"
ROOM_LINE = re.compile(r"Bidding opens at \d+|New bid! \w+ bids \d+\.|SOLD! To \w+")
# What the room says from the auction's start to its end, in order.
ROOM_LINES = ["Bidding opens at 100", "New bid! alice bids 110.", "New bid! bob bids 120.", "SOLD! To bob",
              "Bidding opens at 200", "New bid! alice bids 210.", "New bid! bob bids 220.",
              "New bid! alice bids 230.", "SOLD! To alice",
              "Bidding opens at 300", "New bid! bob bids 310.", "SOLD! To bob"]


@unittest.skipIf(REDIS is None, "redis-server is not installed (scripts/setup-packages installs it)")
class RoomEdgeTakeover(unittest.TestCase):
    def setUp(self):
        self.redis = RedisServer()
        self.addCleanup(self.redis.stop)

    def test_an_edges_users_stay_on_and_bid_on_across_a_takeover(self):
        core_dir = live.make_data_dir({"CALLSEC": "2", "COOLDWN": "1"}, ITEMS)
        standby_dir = core_dir.parent / "standby"
        shutil.copytree(core_dir, standby_dir)
        # One Maildir for the room: the mail of a sale is named after its entry.
        (core_dir / "mail").mkdir(exist_ok=True)
        shutil.rmtree(standby_dir / "mail", True)
        (standby_dir / "mail").symlink_to(core_dir / "mail")
        room = ("--redis", "127.0.0.1:%d" % self.redis.port, "--room", "keep")
        core = live.Server(core_dir, "--role", "core", *room, "--logon-delay", "0")
        self.addCleanup(core.stop, signal.SIGKILL)
        standby = live.Server(standby_dir, "--role", "standby", *room, "--logon-delay", "0", "--edge-grace", "5",
                              listening=False)
        self.addCleanup(standby.stop)
        edges = {}
        for name in ("edge-a", "edge-b", "edge-c"):
            edges[name] = live.Server(None, "--role", "edge", *room, "--edge-id", name)
            self.addCleanup(edges[name].stop, signal.SIGKILL)
        clients = []
        try:
            standby.wait_console(r"bus: following gv:keep:log")
            op, alice = edges["edge-a"].telnet(), edges["edge-a"].telnet()
            bob, carol = edges["edge-b"].telnet(), edges["edge-c"].telnet()
            clients += [op, alice, bob, carol]
            op.first_operator_logon("Sysop", core.first_operator_password(), OPERATOR_NEW)
            for user, name in ((alice, "alice"), (bob, "bob"), (carol, "carol")):
                user.register(name, name + "-secret-1")
            members = (op, alice, bob, carol)
            for user in members:
                user.join_auction()

            # The gavel cools for a moment after the server's start too.
            for _ in range(30):
                op.line("AUCTION START")
                if op.child.expect([r"Bidding opens at 100", r"let the gavel cool a moment"]) == 0:
                    break
                time.sleep(1)
            for user in members[1:]:
                user.expect("Bidding opens at 100")
            alice.line("/bid 110")
            bob.expect(r"New bid! alice bids 110\.")
            bob.line("/bid 120")
            for user in members:
                user.child.expect(r"SOLD! To bob:", timeout=60)
                user.expect("Bidding opens at 200")
            alice.line("/bid 210")
            bob.expect(r"New bid! alice bids 210\.")

            # Mid-lot the core dies, and edge-c with it; bob bids while no core runs.
            edges["edge-c"].stop(signal.SIGKILL)
            core.stop(signal.SIGKILL)
            bob.line("/bid 220")
            standby.wait_console(r"bus: took the room over as its core, term 2", 30)
            kept = standby.wait_console(r"bus: kept the sessions of \d+ edge connections \([^)]*\)")
            self.assertIn("edge-a 2, edge-b 1, edge-c 1", kept)
            # The bid typed meanwhile is applied once, by the new core.
            alice.expect(r"New bid! bob bids 220\.")
            alice.line("/bid 230")
            for user in (op, alice, bob):
                user.expect(r"New bid! alice bids 230\.")
            for user in (op, alice, bob):
                user.child.expect(r"SOLD! To alice:", timeout=60)
                user.expect("Bidding opens at 300")
            bob.line("/bid 310")
            for user in (op, alice, bob):
                user.child.expect(r"SOLD! To bob:", timeout=60)

            # The dead edge's user is kept for the grace, then hung up and logged off.
            standby.wait_console(r"bus: edge edge-c silent for 3 s: taken for dead, the sessions of its 1 "
                                 r"connections kept 5 s")
            standby.wait_console(r"bus: carol@127\.0\.0\.1 did not log on again within 5 s: hung up", 30)
            standby.wait_console(r"log-off: carol@127\.0\.0\.1")
            # The others are still on, on their connections of before.
            op.line("/who")
            who = op.expect(r"(\d+) users on:\r\n[^\r]*\r\n((?:  \S+ +\S+ [^\r]*\r\n)+)")
            self.assertEqual(sorted(line.split()[:2] for line in who.group(2).splitlines()),
                             [["Sysop", "auction"], ["alice", "auction"], ["bob", "auction"]])
            for user in (op, alice, bob):
                seen = user.transcript()
                self.assertEqual(ROOM_LINE.findall(seen), ROOM_LINES, seen[-3000:])
                self.assertEqual(seen.count("The room's core changed; you are still logged on."), 1)
                self.assertNotIn("please connect again", seen)
            self.assertNotRegex(standby.console_text(), r"log-off: (alice|bob|Sysop)@")
        finally:
            for client in clients:
                client.close()
        self.assertEqual(standby.stop(), 0, standby.console_text()[-3000:])
        text = standby.console_text()
        for bad in ("bus: refused", "bus: warning", "journal: warning", "not known to the room's core"):
            self.assertNotIn(bad, text)
        sales = (standby_dir / "gavrySALES.csv").read_bytes().decode("latin-1")
        self.assertEqual(re.findall(r'"(\w+)","(\d)","\$(\d+)"', sales),
                         [("bob", "1", "120"), ("alice", "2", "230"), ("bob", "3", "310")])
        mails = mailed(core_dir / "mail")
        self.assertEqual(sorted(lot for _, lot in mails), sorted(sales_lots(standby_dir)), mails)


if __name__ == "__main__":
    sys.exit(unittest.main())

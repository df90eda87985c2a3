"""A room's edge: redis-server of the test's own, a core, and an edge process
holding telnet users for it. Two users log on through the edge, join the
auction room with the operator on the core's own port, bid and see the
room's lines in the core's order; events written into gv:ROOM:in by another
hand (a connection the edge does not hold, wrong fields, an event out of
order) are refused, logged and change nothing; an edge killed with SIGKILL
has its users logged off by the core once it has been silent for 3 s, or,
with a grace period, kept for them to log on again through another edge and
be shown what they missed; after a takeover the new core keeps an edge's
logged-on users, and tells a connection still logging on to connect again."""
import re
import shutil
import signal
import sys
import time
import unittest

import pexpect

import live_harness as live
from redis_harness import REDIS, RedisServer

ITEM = "7,100,Sysop,Brass ship's bell"
OPERATOR_NEW = "op-chosen-pass-3"
# What the room says, in the order it says it.
ROOM_LINES = ["The Gavelry auction is OPEN!", "Bidding opens at 100", "New bid! alice bids 150.",
              "New bid! bob bids 200.", "SOLD! To bob:"]


def in_order(transcript, lines):
    """Whether each line appears after the one before it."""
    at = 0
    for line in lines:
        at = transcript.find(line, at)
        if at < 0:
            return False
        at += len(line)
    return True


@unittest.skipIf(REDIS is None, "redis-server is not installed (scripts/setup-packages installs it)")
class RoomEdge(unittest.TestCase):
    def setUp(self):
        self.redis = RedisServer()
        self.addCleanup(self.redis.stop)

    def test_users_through_an_edge_bid_in_the_cores_room(self):
        data = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "1"}, [ITEM])
        room = ("--redis", "127.0.0.1:%d" % self.redis.port, "--room", "e2e")
        core = live.Server(data, "--role", "core", *room, "--logon-delay", "0", "--edge-grace", "0")
        self.addCleanup(core.stop)
        edge = live.Server(None, "--role", "edge", *room, "--edge-id", "edge-a")
        self.addCleanup(edge.stop, signal.SIGKILL)
        edge.wait_console(r"bus: edge edge-a of room \"e2e\"")
        clients = []
        try:
            alice, bob = edge.telnet(), edge.telnet()
            op = core.telnet()
            clients += [alice, bob, op]
            alice.register("alice", "alice-secret-1")
            bob.register("bob", "bob-secret-22")
            self.assertNotIn("alice-secret-1", alice.transcript())
            op.first_operator_logon("Sysop", core.first_operator_password(), OPERATOR_NEW)
            for user in (alice, bob, op):
                user.join_auction()
            bob.line("/who")
            bob.expect(r"In auction: (\S+ ){2}\S+\r\n")
            self.assertEqual(sorted(bob.child.match.group(0).split()[2:]), ["Sysop", "alice", "bob"])

            op.line("AUCTION START")
            for user in (alice, bob, op):
                user.expect("Bidding opens at 100")
            alice.line("/bid 150")
            bob.expect(r"New bid! alice bids 150\.")

            # Events another hand writes into the room's input: none is applied.
            in_key = "gv:e2e:in"
            forged = [
                ("edge", "edge-a", "seq", "900000", "kind", "line", "conn", "4242", "text", "/bid 9000"),
                ("edge", "edge-b", "seq", "1", "kind", "line", "conn", "1", "text", "/bid 9000"),
                ("edge", "edge-a", "seq", "1x", "kind", "heartbeat"),
                ("edge", "edge-a", "kind", "line", "conn", "1", "text", "/bid 9000"),
                ("edge", "edge-a", "seq", "2", "kind", "heartbeat"),
            ]
            for fields in forged:
                self.assertTrue(re.match(r"\d+-\d+$", self.redis.cli("XADD", in_key, "*", *fields)[0]))
            core.wait_console(r"refused gv:e2e:in entry \S+, not applied: edge edge-a connection 4242 is not one it holds")
            core.wait_console(r"refused gv:e2e:in entry \S+, not applied: edge edge-b connection 1 is not one it holds")
            core.wait_console(r"refused gv:e2e:in entry \S+, not applied: seq \"1x\" is no number from 1")
            core.wait_console(r"refused gv:e2e:in entry \S+, not applied: no seq field")
            core.wait_console(r"refused gv:e2e:in entry \S+, not applied: edge edge-a event 2 out of order")
            self.assertNotIn("edge edge-b is on", core.console_text())

            # The edge's own events go on as before: the forged seq moved nothing.
            bob.line("/bid 200")
            alice.expect(r"New bid! bob bids 200\.")
            for user in (alice, bob, op):
                user.child.expect(r"SOLD! To bob:", timeout=30)
            for user in (alice, bob, op):
                self.assertTrue(in_order(user.transcript(), ROOM_LINES), user.transcript())
                self.assertNotIn("9000", user.transcript())
            sales = (data / "gavrySALES.csv").read_bytes().decode("latin-1")
            self.assertRegex(sales, r'^\d{4}-\d\d-\d\d,\d\d:\d\d,"bob","7","\$200","Brass ship\'s bell"\r\n$')

            # The edge dies: after 3 s of silence the core hangs its users up.
            killed_at = time.monotonic()
            edge.stop(signal.SIGKILL)
            core.wait_console(r"bus: edge edge-a silent for 3 s: taken for dead, its 2 connections closed")
            # Not at once: its last heartbeat, at most a second before the kill, starts the 3 s.
            self.assertGreaterEqual(time.monotonic() - killed_at, 1.5)
            core.wait_console(r"log-off: alice@127\.0\.0\.1")
            core.wait_console(r"log-off: bob@127\.0\.0\.1")
            op.expect(r"alice has left auction")
            # The core's own user carries on, alone on now.
            op.line("/who")
            op.expect(r"  Sysop +auction .*\r\n")
            self.assertNotRegex(op.child.before, r"(alice|bob) +auction")
        finally:
            for client in clients:
                client.close()

    def test_a_dead_edges_user_logs_on_again_through_another_and_is_shown_what_he_missed(self):
        data = live.make_data_dir()
        room = ("--redis", "127.0.0.1:%d" % self.redis.port, "--room", "grace")
        core = live.Server(data, "--role", "core", *room, "--logon-delay", "0", "--edge-grace", "20")
        self.addCleanup(core.stop)
        edge_a = live.Server(None, "--role", "edge", *room, "--edge-id", "edge-a")
        self.addCleanup(edge_a.stop, signal.SIGKILL)
        edge_b = live.Server(None, "--role", "edge", *room, "--edge-id", "edge-b")
        self.addCleanup(edge_b.stop)
        clients = []
        try:
            alice, carol, bob = edge_a.telnet(), edge_a.telnet(), edge_b.telnet()
            clients += [alice, carol, bob]
            for user, name in ((alice, "alice"), (carol, "carol"), (bob, "bob")):
                user.register(name, name + "-secret-1")
                user.line("t")
                user.expect(r"You are (alone )?in main")
            edge_a.stop(signal.SIGKILL)
            core.wait_console(r"bus: edge edge-a silent for 3 s: taken for dead, the sessions of its 2 connections "
                              r"kept 20 s for their users to log on again")
            bob.line("said while alice was away")
            again = edge_b.telnet()
            clients.append(again)
            again.logon("alice", "alice-secret-1")
            again.expect("Welcome back, alice.")
            again.expect(r"\*\*\* What you missed while your connection was away:\r\n")
            again.expect(r"\| .*bob: said while alice was away\r\n")
            again.expect(r"\*\*\* End of what you missed\.\r\n")
            again.expect("You are in main in the Teleconference.")
            core.wait_console(r"log-on: alice@127\.0\.0\.1 takes over channel")
            again.line("back again")
            bob.expect("alice: back again")
            # Carol does not come back: hung up once the grace is over, and only then logged off.
            core.wait_console(r"bus: carol@127\.0\.0\.1 did not log on again within 20 s: hung up", 40)
            core.wait_console(r"log-off: carol@127\.0\.0\.1")
            bob.expect(r"carol (has left|just left|left)")
            self.assertNotRegex(bob.transcript(), r"alice (has left|just left|left)")
            self.assertNotRegex(core.console_text(), r"log-off: alice")
        finally:
            for client in clients:
                client.close()

    def test_after_a_takeover_a_connection_not_logged_on_is_told_to_connect_again(self):
        core_dir = live.make_data_dir()
        standby_dir = core_dir.parent / "standby"
        shutil.copytree(core_dir, standby_dir)
        room = ("--redis", "127.0.0.1:%d" % self.redis.port, "--room", "over")
        core = live.Server(core_dir, "--role", "core", *room, "--logon-delay", "0")
        self.addCleanup(core.stop, signal.SIGKILL)
        standby = live.Server(standby_dir, "--role", "standby", *room, "--logon-delay", "0", listening=False)
        self.addCleanup(standby.stop)
        edge = live.Server(None, "--role", "edge", *room, "--edge-id", "edge-a")
        self.addCleanup(edge.stop)
        clients = []
        try:
            standby.wait_console(r"bus: following gv:over:log")
            alice, newcomer = edge.telnet(), edge.telnet()
            clients += [alice, newcomer]
            alice.register("alice", "alice-secret-1")
            newcomer.expect("User id: ")
            core.stop(signal.SIGKILL)
            standby.wait_console(r"bus: took the room over as its core", 30)
            standby.wait_console(r"bus: kept the sessions of 1 edge connections \(edge-a 1\)")
            # Alice is kept; the connection that was still at the log-on dialog is no session of the log's.
            newcomer.line("alice")
            newcomer.expect("This connection is not known to the room's core; please connect again.")
            newcomer.child.expect(pexpect.EOF)
            standby.wait_console(r"refused gv:over:in entry \S+, not applied: edge edge-a connection \d+ is not one "
                                 r"it holds")
            alice.expect("The room's core changed; you are still logged on.")
            alice.line("t")
            alice.expect(r"You are (alone )?in main")
            # Through the same edge to the new core (whose user file is its own).
            again = edge.telnet()
            clients.append(again)
            again.register("carol", "carol-secret-2")
            standby.wait_console(r"log-on: carol@127\.0\.0\.1 on channel")
            # An edge stopped closes its connections, and the core hears of each.
            self.assertEqual(edge.stop(), 0)
            edge.wait_console(r"stopping on SIGTERM, closing its 2 connections")
            again.child.expect(pexpect.EOF)
            alice.child.expect(pexpect.EOF)
            standby.wait_console(r"log-off: carol@127\.0\.0\.1")
            standby.wait_console(r"log-off: alice@127\.0\.0\.1")
            self.assertNotIn("edge edge-a silent", standby.console_text())
        finally:
            for client in clients:
                client.close()


if __name__ == "__main__":
    sys.exit(unittest.main())

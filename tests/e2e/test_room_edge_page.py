"""The browser page on a room's edges: redis-server of the test's own, a core
and two edges serving the page. Pages bid through one edge; it is killed with
SIGKILL; its pages resume through the other edge with their session tokens
and the number of the last message they saw, and get every room message
they should see once, in order, across the reconnect; a bid accepted before
the kill is kept and none is applied twice. Page events written into
gv:ROOM:in by another hand are refused, logged and change nothing. The
same holds when the pages come back through their edge started again."""
import asyncio
import json
import pathlib
import re
import signal
import sys
import unittest

import websockets

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402
from redis_harness import REDIS, RedisServer  # noqa: E402
from test_web_frames import PASSWORD, add_user  # noqa: E402

ITEM = "7,100,Sysop,Brass ship's bell"
# The room's messages every member sees: the auctioneer's events and the operator's lines.
ROOM_EVENTS = {"ITEMUP", "NEWBID", "CALL", "PATTER", "SOLD"}


def web_port(server):
    line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
    return int(re.search(r":(\d+) \(web\)", line).group(1))


class Member:
    """A page's user across its connections: every message it is sent, in order."""

    def __init__(self, user):
        self.user, self.seen, self.token, self.ws = user, [], None, None

    async def connect(self, port):
        self.ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port)
        assert (await self.next())["type"] == "hello"

    async def next(self):
        m = json.loads(await asyncio.wait_for(self.ws.recv(), lh.TIMEOUT))
        if m["type"] != "hello":
            self.seen.append(m)
        return m

    async def until(self, test):
        while True:
            m = await self.next()
            if test(m):
                return m

    async def send(self, message):
        await self.ws.send(message if isinstance(message, str) else json.dumps(message))

    async def logon(self, port):
        await self.connect(port)
        await self.send({"type": "logon", "user": self.user, "password": PASSWORD})
        self.token = (await self.until(lambda m: m["type"] in ("welcome", "refused")))["token"]

    async def resume(self, port):
        await self.connect(port)
        await self.send({"type": "resume", "token": self.token, "last": self.last()})

    def last(self):
        return max((m["n"] for m in self.seen if "n" in m), default=0)

    async def say(self, text):
        await self.send({"type": "say", "text": text})

    def room(self):
        """The auctioneer's events it got, each with its fields."""
        return [json.dumps(e, sort_keys=True) for m in self.seen if m["type"] == "client"
                for e in m.get("events", []) if e["event"] in ROOM_EVENTS]

    def lines(self):
        """The operator's lines it got."""
        return [m["text"] for m in self.seen if m["type"] == "text" and m["text"].startswith("Ann: ")]


def has_event(name, **fields):
    return lambda m: m["type"] == "client" and any(
        e["event"] == name and all(e.get(k) == v for k, v in fields.items()) for e in m.get("events", []))


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, lh.TIMEOUT * 4))


@unittest.skipIf(REDIS is None, "redis-server is not installed (scripts/setup-packages installs it)")
class RoomEdgePage(unittest.TestCase):
    def setUp(self):
        self.redis = RedisServer()
        self.addCleanup(self.redis.stop)
        self.data = lh.make_data_dir({"CALLSEC": "3", "COOLDWN": "1"}, [ITEM])
        add_user(self.data, "Ann", "--operator")
        for user in ("alice", "bob"):
            add_user(self.data, user)
        self.room = room = ("--redis", "127.0.0.1:%d" % self.redis.port, "--room", "pages")
        self.core = lh.Server(self.data, "--role", "core", *room, "--logon-delay", "0", "--edge-grace", "30",
                              "--web-port", "0")
        self.addCleanup(self.stops_cleanly, self.core)
        self.core.wait_hooked()
        self.edges = []
        for name in ("edge-a", "edge-b"):
            edge = lh.Server(None, "--role", "edge", *room, "--edge-id", name, "--web-port", "0")
            self.addCleanup(self.stops_cleanly, edge)
            edge.web = web_port(edge)
            self.edges.append(edge)

    def stops_cleanly(self, server):
        """Stopped (a killed one is left as it is), with status 0: nothing went wrong inside it."""
        killed = server.proc.poll() == -signal.SIGKILL
        status = server.stop()
        if not killed:
            self.assertEqual(status, 0, server.console_text()[-3000:])

    def test_pages_resume_through_another_edge_missing_nothing_and_doubling_nothing(self):
        self.resume_after_a_kill(restart=False)

    def test_pages_resume_through_their_edge_started_again_missing_nothing(self):
        self.resume_after_a_kill(restart=True)

    def resume_after_a_kill(self, restart):
        """Pages bid through edge A, which is killed; they come back through
        edge B, or through A started again on its port."""
        edge_a, edge_b = self.edges

        ann, alice, bob = Member("Ann"), Member("alice"), Member("bob")

        async def scenario():
            await ann.logon(edge_b.web)
            for member in (alice, bob):
                await member.logon(edge_a.web)
            self.assertTrue(alice.token and bob.token)
            # The auction opens once the start-up's cool-down is over.
            for _ in range(40):
                await ann.say("AUCTION START")
                m = await ann.until(lambda m: m["type"] == "client" and (
                    has_event("ITEMUP")(m) or "closed" in m.get("text", "")))
                if has_event("ITEMUP")(m):
                    break
                await asyncio.sleep(0.5)
            await alice.say("/bid 150")
            await bob.until(has_event("NEWBID", high_bidder="alice", high_bid=150))
            await bob.say("/bid 200")
            for member in (ann, alice, bob):
                await member.until(has_event("NEWBID", high_bidder="bob", high_bid=200))

            # Their edge dies; the room goes on meanwhile.
            edge_a.stop(signal.SIGKILL)
            await ann.say("said while they were away")
            self.core.wait_console(r"bus: edge edge-a silent for 3 s: taken for dead, the sessions of its 2 "
                                   r"connections kept 30 s")
            await ann.say("said once it was found dead")

            # Back, as a page's reconnect would come in.
            back = edge_b.web
            if restart:
                again = lh.Server(None, "--role", "edge", *self.room, "--edge-id", "edge-a", "--web-port",
                                  str(edge_a.web))
                self.addCleanup(self.stops_cleanly, again)
                back = web_port(again)
                self.assertEqual(back, edge_a.web)
            for member in (alice, bob):
                await member.resume(back)
            for member in (alice, bob):
                await member.until(lambda m: m["type"] == "text" and "found dead" in m["text"])
            await alice.say("/bid 300")
            for member in (ann, alice, bob):
                await member.until(has_event("SOLD", winner="alice", sold_price=300))
            for member in (ann, alice, bob):
                await member.ws.close()
            return ann, alice, bob

        run(scenario())
        self.core.wait_console(r"web: alice@127\.0\.0\.1 resumed through 127\.0\.0\.1")
        self.core.wait_console(r"web: bob@127\.0\.0\.1 resumed through 127\.0\.0\.1")
        self.assertEqual(ann.lines(), [])
        # Each numbered message once, in its order, across the two connections.
        for member in (alice, bob):
            numbers = [m["n"] for m in member.seen if "n" in m]
            self.assertEqual(numbers, sorted(set(numbers)), member.user)
        # The room as the operator, who never lost her connection, saw it from their log-on on.
        start = ann.room().index(alice.room()[0])
        for member in (alice, bob):
            self.assertEqual(member.room(), ann.room()[start:], member.user)
            self.assertEqual(member.lines(), ["Ann: said while they were away\r\n",
                                              "Ann: said once it was found dead\r\n"], member.user)
        self.assertEqual(sum('"high_bid": 300' in e and "NEWBID" in e for e in ann.room()), 1)
        sales = (self.data / "gavrySALES.csv").read_bytes().decode("latin-1")
        self.assertRegex(sales, r'^\d{4}-\d\d-\d\d,\d\d:\d\d,"alice","7","\$300","Brass ship\'s bell"\r\n$')
        # Their sessions lived on across the reconnect: no log-off until the pages closed.
        self.assertNotRegex(self.core.console_text().split('mail for "alice"')[0], r"log-off: (alice|bob)")

    def test_page_events_another_hand_writes_are_refused_and_logged(self):
        edge_b = self.edges[1]

        async def scenario():
            ann = Member("Ann")
            await ann.logon(edge_b.web)
            # The page's connection as the edge numbered it, from its open event.
            entries = self.redis.cli("XRANGE", "gv:pages:in", "-", "+")
            at = entries.index("page", entries.index("transport"))
            conn = entries[at - 2]
            forged = [
                ("conn", "4242", "text", '{"type":"logoff"}'),
                ("conn", conn, "text", '{"type":"bid","amount":9000}'),
                ("conn", conn, "text", "not json"),
                ("conn", conn, "text", '{"type":"say","text":"AUCTION START"}'),
            ]
            for fields in forged:
                self.redis.cli("XADD", "gv:pages:in", "*", "edge", "edge-b", "seq", "900000", "kind", "page", *fields)
            self.redis.cli("XADD", "gv:pages:in", "*", "edge", "edge-b", "seq", "900000", "kind", "mode", "conn", conn,
                           "text", "line")
            for why in (r"edge edge-b connection 4242 is not one it holds",
                        r"edge edge-b connection %s: a message not of the page's protocol: .*bid" % conn,
                        r"edge edge-b connection %s: a message not of the page's protocol" % conn,
                        r"edge edge-b connection %s: a \"say\" message" % conn,
                        r"edge edge-b connection %s: a terminal mode for a page" % conn):
                self.core.wait_console(r"refused gv:pages:in entry \S+, not applied: " + why)
            # The edge's own events go on as before: the forged seq moved nothing, and she is still on.
            await ann.say("/who")
            await ann.until(lambda m: m["type"] == "text" and "Ann" in m["text"])
            await ann.ws.close()

        run(scenario())
        self.assertNotIn("out of order", self.core.console_text())
        self.assertNotRegex(self.core.console_text().split("mode for a page")[0], r"log-off: Ann")


if __name__ == "__main__":
    sys.exit(unittest.main())

#!/usr/bin/python3
"""A soak of the live server: 100 telnet users and 50 page users bid through
auctions for a minute (GAVELRY_SOAK_SECONDS for longer; scripts/soak), while
an operator starts them one after the other. Every SOLD is logged once and
mailed once, nobody is dropped, and the server's descriptors come back to
what they were before anyone connected."""
import asyncio
import json
import mailbox
import os
import pathlib
import random
import re
import subprocess
import time
import unittest

import live_harness as live

SECONDS = int(os.environ.get("GAVELRY_SOAK_SECONDS", "60"))
TELNET_USERS = int(os.environ.get("GAVELRY_SOAK_TELNET", "100"))
PAGE_USERS = int(os.environ.get("GAVELRY_SOAK_PAGE", "50"))
PASSWORD = "soak-pass-1"
ITEMS = ["101,10,Sysop,Oak writing desk", "102,20,Sysop,Brass ship's bell"]
BID_WINDOW = 3.0      # seconds of bidding after each lot comes up, then the calls run out
SOLD = re.compile(rb"\*BANG\* SOLD! To ([^:\r\n]+):\r\n>> ([^\r\n]+)\r\n")


def make_accounts(data, users, operator):
    """The accounts, all with one password: hashed once by `wgserver user add`
    and copied, since hashing 150 would take longer than the soak."""
    done = subprocess.run([live.WGSERVER, "user", "--dir", str(data), "add", operator, "--operator"],
                          input=PASSWORD + "\n", capture_output=True, text=True, timeout=live.TIMEOUT)
    assert done.returncode == 0, done.stderr
    users_file = data / "users.txt"
    text = users_file.read_text()
    hashed = re.search(r"^%s:([^:]+):" % re.escape(operator), text, re.M).group(1)
    with users_file.open("a") as f:
        for user in users:
            f.write("%s:%s:00000000:1:0\n" % (user, hashed))


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class Bids:
    """The amounts the bidders offer: rising, so that most bids are good."""

    def __init__(self):
        self.high = 30

    def next(self):
        self.high += random.randint(1, 15)
        return self.high


class TelnetUser:
    def __init__(self, name, source, keep=False):
        self.name, self.source, self.keep = name, source, keep
        self.data = b""
        self.lot_up_at = 0.0
        self.closed = False

    async def connect(self, port):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(self.source, 0))
        for answer, line in ((b"User id: ", self.name), (b"Password: ", PASSWORD), (b"Choice: ", "t"),
                             (b"in main", "/join auction"), (b"in auction", None)):
            await self.until(answer)
            if line is not None:
                self.writer.write(line.encode() + b"\r\n")
                await self.writer.drain()

    async def until(self, needle, timeout=live.TIMEOUT):
        deadline = time.monotonic() + timeout
        while needle not in self.data:
            left = deadline - time.monotonic()
            assert left > 0, "%s: no %r; last %r" % (self.name, needle, self.data[-300:])
            chunk = await asyncio.wait_for(self.reader.read(65536), left)
            assert chunk, "%s: closed before %r" % (self.name, needle)
            self.data += chunk

    async def read_on(self):
        while True:
            chunk = await self.reader.read(65536)
            if not chunk:
                self.closed = True
                return
            if b"Now on the block:" in chunk:
                self.lot_up_at = time.monotonic()
            if self.keep:   # the operator's view of the room; the others only read
                self.data += chunk

    def say(self, line):
        self.writer.write(line.encode() + b"\r\n")

    async def close(self):
        self.writer.close()
        try:
            await self.writer.wait_closed()
        except OSError:
            pass


class PageUser:
    def __init__(self, name, source):
        self.name, self.source = name, source
        self.lot_up_at = 0.0
        self.closed = False

    async def connect(self, port):
        import websockets
        self.ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port,
                                           max_size=None, local_addr=(self.source, 0))
        await self.ws.send(json.dumps({"type": "logon", "user": self.name, "password": PASSWORD}))
        while True:
            m = json.loads(await asyncio.wait_for(self.ws.recv(), live.TIMEOUT))
            assert m["type"] not in ("refused", "bye"), (self.name, m)
            if m["type"] == "welcome":
                return

    async def read_on(self):
        try:
            async for raw in self.ws:
                if "Now on the block:" in raw:
                    self.lot_up_at = time.monotonic()
        except Exception:
            pass
        self.closed = True

    def say(self, line):
        asyncio.ensure_future(self.ws.send(json.dumps({"type": "say", "text": line})))

    async def close(self):
        await self.ws.close()


async def bid_on(user, bids, stop):
    """Bids now and then while a lot is fresh on the block."""
    while not stop.is_set():
        await asyncio.sleep(random.uniform(0.8, 2.5))
        if not user.closed and time.monotonic() - user.lot_up_at < BID_WINDOW:
            user.say("/bid %d" % bids.next())


async def soak(server, port, web, telnet_names, page_names, operator):
    op = TelnetUser(operator, "127.0.0.1", keep=True)
    await op.connect(server.port)
    users = [TelnetUser(n, "127.0.1.%d" % (i % 20 + 1)) for i, n in enumerate(telnet_names)]
    pages = [PageUser(n, "127.0.2.%d" % (i % 20 + 1)) for i, n in enumerate(page_names)]
    everyone = users + pages
    await asyncio.gather(*(u.connect(server.port) for u in users), *(p.connect(web) for p in pages))
    readers = [asyncio.ensure_future(u.read_on()) for u in [op] + everyone]
    stop = asyncio.Event()
    bids = Bids()
    bidders = [asyncio.ensure_future(bid_on(u, bids, stop)) for u in everyone]

    # Auctions one after the other until the time is up (two at least).
    auctions = 0
    deadline = time.monotonic() + SECONDS
    while auctions < 2 or time.monotonic() < deadline:
        summaries = op.data.count(b"Thanks, everyone!")
        if auctions:
            op.say("AUCTION RELOAD")
        started = op.data.count(b"auction is OPEN!")
        while op.data.count(b"auction is OPEN!") == started:   # the gavel may still be cooling
            op.say("AUCTION START")
            await asyncio.sleep(1.0)
        auctions += 1
        limit = time.monotonic() + 30 * len(ITEMS)
        while op.data.count(b"Thanks, everyone!") == summaries:
            assert time.monotonic() < limit, "auction %d never ended; last %r" % (auctions, op.data[-500:])
            await asyncio.sleep(0.2)
    stop.set()
    for b in bidders:
        b.cancel()
    dropped = [u.name for u in everyone if u.closed]
    for u in [op] + everyone:
        await u.close()
    for r in readers:
        r.cancel()
    return auctions, op.data, dropped


class Soak(unittest.TestCase):
    def test_bidding_crowd(self):
        data = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "2"}, items=ITEMS)
        telnet_names = ["Tel%03d" % i for i in range(TELNET_USERS)]
        page_names = ["Web%03d" % i for i in range(PAGE_USERS)]
        make_accounts(data, telnet_names + page_names, "Hammer")
        server = live.Server(data, "--web-port", "0", "--logon-delay", "0", "--max-connections", "400")
        try:
            line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
            web = int(re.search(r":(\d+) \(web\)", line).group(1))
            server.wait_hooked()
            baseline = descriptors(server.proc.pid)
            auctions, seen, dropped = asyncio.run(
                soak(server, server.port, web, telnet_names, page_names, "Hammer"))
            self.assertEqual(dropped, [], "users dropped")
            self.assertNotIn("disconnecting", server.console_text())

            # Every SOLD the room saw is one line of the sales log, in order,
            # and one award mail to its buyer.
            sold = [(buyer.decode(), lot.decode()) for buyer, lot in SOLD.findall(seen)]
            self.assertGreaterEqual(len(sold), 2 * len(ITEMS) - 1, "too few sales to tell anything")
            log = (data / "gavrySALES.csv").read_bytes().decode("latin-1").splitlines()
            logged = [(m.group(1), m.group(2)) for m in
                      (re.match(r'^[\d-]+,[\d:]+,"([^"]*)","\d+","\$\d+","(.*)"$', line) for line in log)]
            self.assertEqual(logged, sold)
            mailed = {}
            for box in (data / "mail").iterdir():
                for message in mailbox.Maildir(box, create=False):
                    if message["Subject"] == "Auction Award":
                        who = re.match(r'"?([^"<@ ]+)', message["To"]).group(1)
                        mailed[who] = mailed.get(who, 0) + 1
            bought = {}
            for buyer, _ in sold:
                bought[buyer] = bought.get(buyer, 0) + 1
            self.assertEqual(mailed, bought)

            # Everyone is gone: the descriptors are back where they were.
            deadline = time.monotonic() + live.TIMEOUT
            while descriptors(server.proc.pid) != baseline and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(descriptors(server.proc.pid), baseline)
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()

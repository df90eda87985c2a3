#!/usr/bin/python3
"""The live server under faults and abuse, one table of cases. Each case
starts a server of its own on loopback, does the harm (a flood, escape
sequences aimed at other terminals, connections that never log on, a
slowloris, a lockout from elsewhere, descriptors used up at a sale) and
asserts what the users see and what the files hold."""
import asyncio
import json
import os
import re
import resource
import socket
import subprocess
import sys
import time
import unittest

import live_harness as live

PASSWORD = "faults-pass-1"


def add_users(data, *users, operator=()):
    for user in users:
        flags = ["--operator"] if user in operator else []
        done = subprocess.run([live.WGSERVER, "user", "--dir", str(data), "add", user, *flags],
                              input=PASSWORD + "\n", capture_output=True, text=True, timeout=live.TIMEOUT)
        assert done.returncode == 0, done.stderr


def connect_from(port, source="127.0.0.1"):
    """A plain TCP client from a loopback address of its own (127.0.0.0/8)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(live.TIMEOUT)
    s.connect(("127.0.0.1", port))
    return s


def logon(port, user, password=PASSWORD, source="127.0.0.1", room=None):
    """A raw telnet user logged on and in the teleconference (and `room`)."""
    s = connect_from(port, source)
    live.read_until(s, b"User id: ")
    s.sendall(user.encode() + b"\r\n")
    live.read_until(s, b"Password: ")
    s.sendall(password.encode() + b"\r\n")
    live.read_until(s, b"Choice: ")
    s.sendall(b"t\r\n")
    live.read_until(s, b"in main")
    if room:
        s.sendall(b"/join " + room.encode() + b"\r\n")
        live.read_until(s, b"in " + room.encode())
    return s


def web_port(server):
    line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
    return int(re.search(r":(\d+) \(web\)", line).group(1))


class Page:
    """A browser page's WebSocket session (python3-websockets)."""

    def __init__(self, port):
        self.port = port

    async def __aenter__(self):
        import websockets
        self.ws = await websockets.connect("ws://127.0.0.1:%d/ws" % self.port,
                                           origin="http://127.0.0.1:%d" % self.port, max_size=None)
        assert (await self.next())["type"] == "hello"
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def send(self, message):
        await self.ws.send(json.dumps(message))

    async def next(self, timeout=live.TIMEOUT):
        return json.loads(await asyncio.wait_for(self.ws.recv(), timeout))

    async def until(self, kind, pattern=None):
        while True:
            m = await self.next()
            if m["type"] == kind and (pattern is None or re.search(pattern, m.get("text", ""))):
                return m

    async def logon(self, user, password=PASSWORD):
        await self.send({"type": "logon", "user": user, "password": password})
        return await self.until("welcome")


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, live.TIMEOUT * 3))


# ---- the cases ---------------------------------------------------------------

CASES = []


def case(*server_args, users=("Ann", "Bob", "Cat"), operator=(), items=None, options=None):
    """Registers a case: a fresh data directory with these accounts, a server
    with these arguments; the case gets (test, server, data)."""
    def register(fn):
        CASES.append((fn.__name__, server_args, users, operator, items, options, fn))
        return fn
    return register


@case("--logon-delay", "0")
def telnet_flood_reaches_nobody_else(t, server, data):
    flooder, watcher, talker = (logon(server.port, u) for u in ("Ann", "Bob", "Cat"))
    seen = live.Collector(watcher)
    start = time.monotonic()
    flooder.sendall(b"".join(b"flood %05d\r\n" % i for i in range(5000)))
    # The flooder is told once; someone else's line gets through at once.
    notice = live.read_until(flooder, b"lines past that were dropped")
    talker.sendall(b"still here\r\n")
    seen.wait_for(b"Cat: still here", timeout=3)
    time.sleep(1.0)
    elapsed = time.monotonic() - start
    relayed = len(re.findall(rb"Ann: flood \d{5}", seen.data))
    # A burst of 10, 10 held, then 5 a second.
    t.assertLessEqual(relayed, 20 + 5 * elapsed + 2)
    t.assertGreaterEqual(relayed, 10)
    numbers = [int(n) for n in re.findall(rb"Ann: flood (\d{5})", seen.data)]
    t.assertEqual(numbers, list(range(len(numbers))), "relayed in order, none skipped ahead")
    t.assertEqual(notice.count(b"typing faster"), 1)
    for s in (flooder, watcher, talker):
        s.close()


@case("--logon-delay", "0", users=("Ann", "Bob", "Op"), operator=("Op",))
def operators_are_not_limited(t, server, data):
    op, watcher = logon(server.port, "Op"), logon(server.port, "Bob")
    seen = live.Collector(watcher)
    op.sendall(b"".join(b"notice %03d\r\n" % i for i in range(100)))
    seen.wait_for(b"Op: notice 099")
    t.assertNotIn(b"typing faster", op.recv(65536))
    op.close()
    watcher.close()


@case("--logon-delay", "0")
def a_flood_that_goes_on_is_disconnected(t, server, data):
    flooder, watcher = logon(server.port, "Ann"), logon(server.port, "Bob")
    seen = live.Collector(watcher)
    got = live.Collector(flooder)
    start = time.monotonic()
    try:
        while time.monotonic() - start < 40:
            flooder.sendall(b"again\r\n" * 20)
            time.sleep(0.05)
    except OSError:
        pass   # the server has closed the connection
    server.wait_console(r"closing Ann@127\.0\.0\.1: input flood for 30 seconds")
    t.assertGreater(time.monotonic() - start, 29)
    t.assertEqual(got.data.count(b"typing faster than"), 1)
    seen.wait_for(b"*** Ann has left main.")
    watcher.close()


@case("--web-port", "0", "--logon-delay", "0")
def page_flood_reaches_nobody_else(t, server, data):
    port = web_port(server)
    watcher = logon(server.port, "Bob", room="auction")
    seen = live.Collector(watcher)

    async def body():
        async with Page(port) as page:
            await page.logon("Ann")
            for i in range(300):
                await page.send({"type": "say", "text": "page flood %03d" % i})
            notice = await page.until("text", "lines past that were dropped")
            return notice

    run(body())
    time.sleep(0.5)
    relayed = len(re.findall(rb"Ann: page flood \d{3}", seen.data))
    t.assertGreaterEqual(relayed, 10)
    t.assertLessEqual(relayed, 40)
    watcher.close()


@case("--web-port", "0", "--logon-delay", "0")
def no_escape_reaches_a_terminal(t, server, data):
    port = web_port(server)
    watcher, sender = logon(server.port, "Bob"), logon(server.port, "Cat")
    seen = live.Collector(watcher)
    # From a telnet user: raw 8-bit C1 bytes and bytes that are not UTF-8.
    sender.sendall(b"raw \x9b2J c1 and caf\xe9 end\r\n")
    seen.wait_for(b"Cat: raw ")

    async def body():
        async with Page(port) as page:
            await page.logon("Ann")
            await page.send({"type": "say", "text": "/join main"})
            await page.until("text", "in main")
            for text in ("csi \u009b2J gone", "osc \u009d0;evil title\u009c gone",
                         "dcs \u0090q$r payload\u009c gone", "nel\u0085 gone"):
                await page.send({"type": "say", "text": text})
            await page.send({"type": "say", "text": "done"})
            await asyncio.sleep(0.2)

    run(body())
    seen.wait_for(b"Ann: done")
    seen.wait_for(b"*** Ann has left main.")
    for bad in (b"\xc2\x9b", b"\xc2\x9d", b"\xc2\x90", b"\xc2\x85", b"\x9b", b"\x1b", b"evil title", b"payload"):
        t.assertNotIn(bad, seen.data)
    t.assertIn(b"Cat: raw  c1 and caf\xef\xbf\xbd end\r\n", seen.data)
    for line in (b"Ann: csi  gone", b"Ann: osc  gone", b"Ann: dcs  gone", b"Ann: nel gone"):
        t.assertIn(line, seen.data)
    # A user id typed at log-on, with C1 controls and an escape, reaches the
    # console without them.
    s = connect_from(server.port)
    live.read_until(s, b"User id: ")
    s.sendall(b"Eve\xc2\x9b2J\x9d0;x\x07\r\n")
    live.read_until(s, b"Password: ")
    s.sendall(b"wrong-pass-1\r\n")
    line = server.wait_console(r'failed log-on as "Eve')
    t.assertNotRegex(line, "[\x80-\x9f\x1b]")
    t.assertNotIn("\u009b", line)
    s.close()
    for c in (watcher, sender):
        c.close()


class Faults(unittest.TestCase):
    def test_fault_table(self):
        only = os.environ.get("FAULT_CASE")
        for name, args, users, operator, items, options, fn in CASES:
            if only and only != name:
                continue
            with self.subTest(name):
                data = live.make_data_dir(options or {"CALLSEC": "1"}, items=items)
                add_users(data, *users, operator=operator)
                server = live.Server(data, *args)
                try:
                    fn(self, server, data)
                finally:
                    status = server.stop()
                self.assertEqual(status, 0, server.console_text()[-3000:])


if __name__ == "__main__":
    unittest.main()

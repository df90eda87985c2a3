#!/usr/bin/python3
"""The live server under faults and abuse, one table of cases. Each case
starts a server of its own on loopback, does the harm (a flood, escape
sequences aimed at other terminals, connections that never log on, a
slowloris, a lockout from elsewhere, descriptors used up at a sale) and
asserts what the users see and what the files hold."""
import asyncio
import json
import mailbox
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


def prompt_or_refusal(port, source):
    """What a new telnet connection from `source` is told first."""
    s = connect_from(port, source)
    m = live.read_until_match(s, rb"User id: |Too many[^\r]*\r\n")
    return s, m.group(0)


@case("--logon-timeout", "5")
def silent_telnet_connections(t, server, data):
    silent = []
    for _ in range(10):
        s, first = prompt_or_refusal(server.port, "127.0.0.5")
        t.assertEqual(first, b"User id: ")
        silent.append(s)
    # The eleventh from that address waits its turn; others are served.
    s, first = prompt_or_refusal(server.port, "127.0.0.5")
    t.assertIn(b"Too many connections from your address are still logging on", first)
    s.close()
    logon(server.port, "Ann", source="127.0.0.6").close()
    # Five seconds on, the silent ones are closed with a line saying why.
    for s in silent:
        t.assertIn(b"Log-on took too long; disconnected.", live.read_to_close(s))
        s.close()
    server.wait_console(r"closing 127\.0\.0\.5: no log-on within 5 seconds")
    s, first = prompt_or_refusal(server.port, "127.0.0.5")
    t.assertEqual(first, b"User id: ")
    s.close()


@case("--web-port", "0", "--logon-timeout", "5")
def silent_page_connections(t, server, data):
    import http.client
    port = web_port(server)

    def page_load(source):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=live.TIMEOUT, source_address=(source, 0))
        conn.request("GET", "/")
        status = conn.getresponse().status
        conn.close()
        return status

    async def body():
        import websockets
        sockets = []
        for _ in range(10):
            ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port,
                                          local_addr=("127.0.0.7", 0))
            t.assertEqual(json.loads(await ws.recv())["type"], "hello")
            sockets.append(ws)
        with t.assertRaises(websockets.exceptions.InvalidStatusCode) as refused:
            await websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port,
                                     local_addr=("127.0.0.7", 0))
        t.assertEqual(refused.exception.status_code, 503)
        t.assertEqual(page_load("127.0.0.7"), 200)    # the page itself still loads
        async with Page(port) as other:               # and others log on
            await other.logon("Ann")
        for ws in sockets:
            last = None
            try:
                async for raw in ws:
                    last = json.loads(raw)
            except websockets.exceptions.ConnectionClosed:
                pass
            t.assertEqual(last, {"type": "bye", "text": "Log-on took too long; disconnected."})

    run(body())
    server.wait_console(r"web: closing 127\.0\.0\.7: no log-on within 5 seconds")


@case("--web-port", "0")
def slowloris(t, server, data):
    port = web_port(server)
    s = connect_from(port, "127.0.0.8")
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    start = time.monotonic()
    closed = False
    while time.monotonic() - start < 15:
        try:
            s.sendall(b"X")
            s.settimeout(1)
            if s.recv(1024) == b"":
                closed = True
                break
        except socket.timeout:
            continue
        except OSError:
            closed = True
            break
    elapsed = time.monotonic() - start
    t.assertTrue(closed, "the slow request was never cut off")
    t.assertGreater(elapsed, 8)
    t.assertLess(elapsed, 13)
    s.close()


@case("--logon-delay", "1000")
def targeted_lockout(t, server, data):
    # Wrong passwords for Ann from elsewhere...
    s = connect_from(server.port, "127.0.0.9")
    live.read_until(s, b"User id: ")
    for i in range(3):
        s.sendall(b"Ann\r\n")
        live.read_until(s, b"Password: ")
        s.sendall(b"not-her-password\r\n")
        live.read_until(s, b"Wrong user id or password.\r\n" + (b"User id: " if i < 2 else b""))
    live.read_to_close(s)
    s.close()
    # ...do not keep Ann out from her own address, nor slow her down.
    start = time.monotonic()
    logon(server.port, "Ann", source="127.0.0.1").close()
    t.assertLess(time.monotonic() - start, 0.9)
    # The address that failed waits, even with the right password.
    start = time.monotonic()
    logon(server.port, "Ann", source="127.0.0.9").close()
    t.assertGreater(time.monotonic() - start, 1.0)


@case("--logon-delay", "1000")
def taken_ids_answer_slowly(t, server, data):
    s = connect_from(server.port, "127.0.0.10")
    live.read_until(s, b"User id: ")
    s.sendall(b"new\r\n")
    live.read_until(s, b"Choose a user id")
    waits = []
    for _ in range(3):
        start = time.monotonic()
        s.sendall(b"Bob\r\n")
        live.read_until(s, b"That user id is taken. Choose another: ")
        waits.append(time.monotonic() - start)
    t.assertGreater(waits[0], 0.9)     # as slow as a wrong password
    t.assertGreater(waits[2], 1.9)     # and slower the more it is asked
    s.close()



def limited_wgserver(tmp, nofile):
    """A wrapper that runs wgserver under a descriptor limit (prlimit)."""
    wrapper = tmp / "wgserver-nofile"
    wrapper.write_text('#!/bin/sh\nexec prlimit --nofile=%d:%d -- "%s" "$@"\n' % (nofile, nofile, live.WGSERVER))
    wrapper.chmod(0o755)
    return str(wrapper)


def sold_log_and_mail(t, data, buyer, lot):
    log = (data / "gavrySALES.csv").read_bytes().decode("latin-1")
    t.assertEqual(len(re.findall(r'^[\d-]+,[\d:]+,"%s","\d+","\$\d+","%s"\r$' % (buyer, re.escape(lot)), log, re.M)),
                  1, log)
    awards = [m for box in (data / "mail").iterdir() for m in mailbox.Maildir(box, create=False)
              if m["Subject"] == "Auction Award" and buyer in m["To"]]
    t.assertEqual(len(awards), 1)


@case(users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Flood lamp"])
def descriptors_exhausted_at_a_sale(t, server, data):
    # (The server this case was given is not used: it runs under a limit.)
    server.stop()
    wrapper = limited_wgserver(data.parent, 200)
    # Limits that cannot fit are refused at start, naming both.
    done = subprocess.run([wrapper, "--dir", str(data), "--telnet-port", "0", "--web-port", "0",
                           "--max-connections", "100"], capture_output=True, text=True, timeout=live.TIMEOUT)
    t.assertEqual(done.returncode, 2)
    t.assertIn("the descriptor limit is 200", done.stderr)
    t.assertIn("--max-connections 100 and --web-max-connections 500", done.stderr)

    real, live.WGSERVER = live.WGSERVER, wrapper
    try:
        limited = live.Server(data, "--web-port", "0", "--logon-delay", "0", "--max-connections", "60",
                              "--max-per-address", "60", "--web-max-connections", "60")
    finally:
        live.WGSERVER = real
    try:
        web = web_port(limited)
        limited.wait_hooked()
        ann = logon(limited.port, "Ann", room="auction")
        op = logon(limited.port, "Op", room="auction")
        got = live.Collector(ann)
        # A flood on both ports, far past the limits, held open.
        flood = []
        for i in range(150):
            for port in (limited.port, web):
                try:
                    flood.append(connect_from(port, "127.0.3.%d" % (i % 15 + 1)))
                except OSError:
                    pass
        op.sendall(b"AUCTION START\r\n")
        got.wait_for(b"Now on the block:")
        ann.sendall(b"/bid 10\r\n")
        got.wait_for(b"SOLD! To Ann:", timeout=30)
        got.wait_for(b"You have new mail")
        sold_log_and_mail(t, data, "Ann", "Flood lamp")
        for s in flood:
            s.close()
        # Served as before once the flood is over.
        late = connect_from(limited.port, "127.0.0.3")
        live.read_until(late, b"User id: ")
        late.close()
        t.assertNotIn("fatal", limited.console_text())
        for s in (ann, op):
            s.close()
    finally:
        t.assertEqual(limited.stop(), 0)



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

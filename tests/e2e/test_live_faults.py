#!/usr/bin/python3
"""The live server under faults and abuse, one table of cases. Each case
starts a server of its own on loopback, does the harm (a flood, escape
sequences aimed at other terminals, connections that never log on, a
slowloris, a lockout from elsewhere, descriptors used up at a sale) and
asserts what the users see and what the files hold."""
import asyncio
import http.client
import json
import mailbox
import os
import re
import signal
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

    def __init__(self, port, source=None):
        self.port, self.source = port, source

    async def __aenter__(self):
        import websockets
        extra = {"local_addr": (self.source, 0)} if self.source else {}
        self.ws = await websockets.connect("ws://127.0.0.1:%d/ws" % self.port,
                                           origin="http://127.0.0.1:%d" % self.port, max_size=None, **extra)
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


def case(*server_args, users=("Ann", "Bob", "Cat"), operator=(), items=None, options=None, server=True):
    """Registers a case: a fresh data directory with these accounts, a server
    with these arguments (server=False: the case starts its own); the case
    gets (test, server, data)."""
    def register(fn):
        CASES.append((fn.__name__, server_args, users, operator, items, options, server, fn))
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
    # Whole sequences, payload and all, in UTF-8 C1 and ESC forms.
    sender.sendall(b"one \xc2\x9b2J two \x1b]0;evil-title\x07 three\r\n"
                   b"clip \x1b]52;c;SGk=\x07 dcs \x1bP1$qm\x1b\\ csi \x1b[38;5;1m end\r\n")
    seen.wait_for(b"Cat: clip ")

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
    for bad in (b"\xc2\x9b", b"\xc2\x9d", b"\xc2\x90", b"\xc2\x85", b"\x9b", b"\x1b", b"evil title", b"payload",
                b"2J", b"evil-title", b"SGk=", b"1$qm", b"38;5"):
        t.assertNotIn(bad, seen.data)
    t.assertIn(b"Cat: raw  c1 and caf\xef\xbf\xbd end\r\n", seen.data)
    t.assertIn(b"Cat: one  two  three\r\n", seen.data)
    t.assertIn(b"Cat: clip  dcs  csi  end\r\n", seen.data)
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


@case("--web-port", "0", "--web-logon-timeout", "5")
def silent_page_connections(t, server, data):
    import http.client
    port = web_port(server)

    def page_load(source):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=live.TIMEOUT, source_address=(source, 0))
        try:
            conn.request("GET", "/")
            return conn.getresponse().status
        finally:
            conn.close()

    async def body():
        import websockets
        sockets = []
        for _ in range(10):
            ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port,
                                          local_addr=("127.0.0.7", 0))
            t.assertEqual(json.loads(await ws.recv())["type"], "hello")
            sockets.append(ws)
        # An address with ten sockets not logged on gets no eleventh, as at
        # the telnet prompt; the page itself still loads, and others are served.
        with t.assertRaises(websockets.exceptions.InvalidStatusCode) as refused:
            await websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port,
                                     local_addr=("127.0.0.7", 0))
        t.assertEqual(refused.exception.status_code, 503)
        t.assertEqual(page_load("127.0.0.7"), 200)
        async with Page(port) as other:
            await other.logon("Ann")
        # Five seconds on (--web-logon-timeout), the silent sockets close with the reason.
        for ws in sockets:
            with t.assertRaises(websockets.exceptions.ConnectionClosed) as closed:
                async for _ in ws:
                    pass
            t.assertEqual(closed.exception.rcvd.reason, "no log-on in time")
        t.assertEqual(page_load("127.0.0.7"), 200)

    run(body())
    server.wait_console(r"web: closing 127\.0\.0\.7: no log-on within 5 seconds")


@case("--web-port", "0", "--web-max-connections", "30", "--max-pending-per-address", "10")
def a_full_web_port_makes_room_for_a_new_address(t, server, data):
    port = web_port(server)
    # Slow requests from two addresses hold every web connection: a new
    # address is still served, its connection taking the place of the oldest.
    slow = [connect_from(port, "127.0.0.25") for _ in range(15)] + [connect_from(port, "127.0.0.26")
                                                                      for _ in range(15)]
    for s in slow:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")   # and never the rest
    time.sleep(0.5)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=live.TIMEOUT, source_address=("127.0.0.27", 0))
    conn.request("GET", "/")
    t.assertEqual(conn.getresponse().status, 200)
    conn.close()
    for s in slow:
        s.close()

    async def body():
        import websockets
        # Three addresses hold every web connection, none of them logged on.
        held = []
        for source in ("127.0.0.21", "127.0.0.22", "127.0.0.23"):
            for _ in range(10):
                ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port,
                                              local_addr=(source, 0))
                t.assertEqual(json.loads(await ws.recv())["type"], "hello")
                held.append(ws)
        # A new address still loads the page and logs on: the oldest socket
        # of the address holding the most gives way, once for each newcomer.
        async with Page(port, source="127.0.0.24") as page:
            await page.logon("Ann")
        for ws in held:
            await ws.close()

    run(body())
    server.wait_console(r"web: closing 127\.0\.0\.2[123] before log-on: the endpoint is full")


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


@case(users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Flood lamp"], server=False)
def descriptors_exhausted_at_a_sale(t, server, data):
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
        deadline = time.monotonic() + live.TIMEOUT
        while True:   # the server notices the closes in its own time
            s, first = prompt_or_refusal(limited.port, "127.0.0.3")
            s.close()
            if first == b"User id: " or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        t.assertEqual(first, b"User id: ")
        t.assertNotIn("fatal", limited.console_text())
        for s in (ann, op):
            s.close()
    finally:
        t.assertEqual(limited.stop(), 0)



def mount_tmpfs(path, size):
    """A small tmpfs of our own at path; False when this machine will not mount one."""
    path.mkdir(parents=True, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs", str(path)],
                          capture_output=True, text=True)
    return done.returncode == 0


def umount(path):
    subprocess.run(["umount", "-l", str(path)], capture_output=True)


def fill(path):
    """Fills the file system holding `path` to the last byte."""
    for name, piece in (("filler", 65536), ("filler2", 1)):
        fd = os.open(path / name, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * piece) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)


def sell_one(server, buyer="Ann", op="Op", lot_text=b"Now on the block:", sold=True):
    """Op starts an auction; the buyer bids the starting bid; returns the buyer's socket and what it saw."""
    ann = logon(server.port, buyer, room="auction")
    opener = logon(server.port, op, room="auction")
    got = live.Collector(ann)
    opener.sendall(b"AUCTION START\r\n")
    got.wait_for(lot_text)
    ann.sendall(b"/bid 10\r\n")
    if sold:
        got.wait_for(b"SOLD! To %s:" % buyer.encode(), timeout=30)
    return ann, opener, got


OLD_SALE = b'2026-12-01,10:00,"Bob","9","$5","Old lamp"\r\n'
# One old sale filling a whole page of the file, so that the next line needs a new one.
HEAD, TAIL = b'2026-12-01,10:00,"Bob","9","$5","', b'"\r\n'
PAGE_SALE = HEAD + b"x" * (4096 - len(HEAD) - len(TAIL)) + TAIL


def unwritten_sale(t, server, data, old):
    """The log cannot take the sale: its line reaches the console, the log is
    as it was, the server stops before anyone hears SOLD or gets mail."""
    ann, op, got = sell_one(server, sold=False)
    server.wait_console(r'Gavelry sales log not written: .*"Ann","101","\$10","Desk lamp"')
    t.assertEqual(server.proc.wait(timeout=live.TIMEOUT), 3)
    t.assertEqual((data / "gavrySALES.csv").read_bytes(), old)
    t.assertNotIn(b"SOLD! To Ann", got.data)
    t.assertNotIn(b"You have new mail", got.data)
    t.assertFalse(list((data / "mail").glob("*/new/*")) if (data / "mail").exists() else [])
    for s in (ann, op):
        s.close()


@case(users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Desk lamp"], server=False)
def sales_log_on_a_full_disk(t, server, data):
    disk = data.parent / "small"
    if not mount_tmpfs(disk, "2m"):
        t.skipTest("cannot mount a tmpfs here")
    try:
        # The data directory on a small file system, filled to the last byte.
        subprocess.run(["cp", "-a", str(data) + "/.", str(disk)], check=True)
        (disk / "gavrySALES.csv").write_bytes(PAGE_SALE)
        limited = live.Server(disk, "--logon-delay", "0")
        try:
            limited.wait_hooked()
            fill(disk)
            unwritten_sale(t, limited, disk, PAGE_SALE)
        finally:
            limited.stop()
    finally:
        umount(disk)


@case(users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Desk lamp"], server=False)
def sales_log_under_a_file_size_limit(t, server, data):
    (data / "gavrySALES.csv").write_bytes(OLD_SALE)
    wrapper = data.parent / "wgserver-fsize"
    wrapper.write_text('#!/bin/sh\nexec prlimit --fsize=%d -- "%s" "$@"\n' % (len(OLD_SALE) + 10, live.WGSERVER))
    wrapper.chmod(0o755)
    real, live.WGSERVER = live.WGSERVER, str(wrapper)
    try:
        # The limit is on every file: the journal, which the limit would stop at its start, is off.
        limited = live.Server(data, "--logon-delay", "0", "--no-journal")
    finally:
        live.WGSERVER = real
    try:
        limited.wait_hooked()
        unwritten_sale(t, limited, data, OLD_SALE)
        t.assertNotIn("SIGXFSZ", limited.console_text())
    finally:
        limited.stop()


@case(users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Desk lamp"], server=False)
def mail_read_only_then_writable(t, server, data):
    mail = data / "mail"
    if not mount_tmpfs(mail, "4m"):
        t.skipTest("cannot mount a tmpfs here")
    try:
        subprocess.run(["mount", "-o", "remount,ro", str(mail)], check=True)
        server = live.Server(data, "--logon-delay", "0", "--mail-retry", "1")
        try:
            server.wait_hooked()
            ann, op, got = sell_one(server)
            server.wait_console(r'mail for "Ann" queued')
            time.sleep(1.5)
            t.assertNotIn(b"You have new mail", got.data)   # not while it waits
            t.assertEqual(len(list((data / "mail-queue").glob("*.mail"))), 1)
            subprocess.run(["mount", "-o", "remount,rw", str(mail)], check=True)
            server.wait_console(r'queued mail for "Ann" delivered')
            got.wait_for(b"You have new mail: Auction Award")
            sold_log_and_mail(t, data, "Ann", "Desk lamp")
            t.assertEqual(list((data / "mail-queue").glob("*.mail")), [])
            for s in (ann, op):
                s.close()
        finally:
            t.assertEqual(server.stop(), 0)
    finally:
        umount(mail)


@case(users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Desk lamp"], server=False)
def killed_between_log_and_mail(t, server, data):
    # Ann's Maildir cannot take the mail (a file where its tmp/ goes), so the
    # sale is logged and its mail waits; then the server is killed.
    box = data / "mail" / "Ann"
    box.mkdir(parents=True)
    (box / "tmp").write_text("in the way\n")
    server = live.Server(data, "--logon-delay", "0", "--mail-retry", "3600")
    try:
        server.wait_hooked()
        ann, op, got = sell_one(server)
        server.wait_console(r'mail for "Ann" queued')
        for s in (ann, op):
            s.close()
    finally:
        server.stop(signal.SIGKILL)
    t.assertEqual(len(re.findall(rb'"Ann","101","\$10","Desk lamp"', (data / "gavrySALES.csv").read_bytes())), 1)
    (box / "tmp").unlink()
    # At the restart the mail goes out, once.
    again = live.Server(data, "--logon-delay", "0")
    try:
        again.wait_console(r'queued mail for "Ann" delivered')
        sold_log_and_mail(t, data, "Ann", "Desk lamp")
    finally:
        t.assertEqual(again.stop(), 0)


@case(users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Desk lamp", "102,20,Sysop,Brass bell"],
      server=False)
def restart_mid_auction(t, server, data):
    old = time.time() - 3600   # the catalogue changed an hour ago
    os.utime(data / "gavryITEMS.txt", (old, old))
    # Without the journal: a restart begins the catalogue afresh, and says so.
    server = live.Server(data, "--logon-delay", "0", "--no-journal")
    try:
        server.wait_hooked()
        ann, op, got = sell_one(server)
        got.wait_for(b"Brass bell")   # the next lot is under the hammer: stop now
        for s in (ann, op):
            s.close()
    finally:
        t.assertEqual(server.stop(), 0)
    again = live.Server(data, "--logon-delay", "0", "--no-journal")
    try:
        again.wait_console(r"1 lot of gavryITEMS\.txt sold since it last changed will be offered again \(lot 101\); "
                           r"`wgserver check --sold` lists them")
    finally:
        t.assertEqual(again.stop(), 0)
    done = subprocess.run([live.WGSERVER, "check", "--dir", str(data), "--prune-sold"], capture_output=True,
                          text=True, timeout=live.TIMEOUT)
    t.assertEqual(done.returncode, 0, done.stdout + done.stderr)
    t.assertEqual((data / "gavryITEMS.txt").read_text(), "102,20,Sysop,Brass bell\n")
    third = live.Server(data, "--logon-delay", "0", "--no-journal")
    try:
        third.wait_hooked()
        t.assertNotIn("sold since it last changed", third.console_text())
    finally:
        t.assertEqual(third.stop(), 0)



@case("--logon-delay", "0", "--max-pending-per-address", "400", "--max-per-address", "400", "--no-web",
      users=("Ann", "Op"), operator=("Op",), items=["101,10,Sysop,Desk lamp"])
def descriptors_taken_away_under_a_running_server(t, server, data):
    import resource
    if os.environ.get("UBSAN_OPTIONS"):
        # The undefined-behaviour sanitizer opens a pipe to test memory before
        # it trusts a vtable: in a process with no descriptor free it reports
        # faults that are not there.
        t.skipTest("the undefined-behaviour sanitizer needs a free descriptor of its own")
    ann = logon(server.port, "Ann", room="auction")
    op = logon(server.port, "Op", room="auction")
    got = live.Collector(ann)
    held = [connect_from(server.port, "127.0.0.31") for _ in range(340)]
    for s in held:
        live.read_until(s, b"User id: ")
    # The limit lowered under it, below what it holds: the console says so
    # before any sale needs a descriptor, and the sale still gets its log.
    soft, hard = resource.prlimit(server.proc.pid, resource.RLIMIT_NOFILE)
    resource.prlimit(server.proc.pid, resource.RLIMIT_NOFILE, (256, hard))
    server.wait_console(r"WARNING: only \d+ file descriptors are free below the limit of 256")
    op.sendall(b"AUCTION START\r\n")
    got.wait_for(b"Now on the block:")
    ann.sendall(b"/bid 10\r\n")
    got.wait_for(b"SOLD! To Ann:", timeout=30)
    t.assertIn(b'"Ann","101","$10","Desk lamp"', (data / "gavrySALES.csv").read_bytes())
    for s in held:
        s.close()
    server.wait_console(r"file descriptors: \d+ free again below the limit of 256")
    for s in (ann, op):
        s.close()


class Faults(unittest.TestCase):
    def test_fault_table(self):
        only = os.environ.get("FAULT_CASE")
        for name, args, users, operator, items, options, own_server, fn in CASES:
            if only and only != name:
                continue
            with self.subTest(name):
                data = live.make_data_dir(options or {"CALLSEC": "1"}, items=items)
                add_users(data, *users, operator=operator)
                if not own_server:
                    fn(self, None, data)
                    continue
                server = live.Server(data, *args)
                try:
                    fn(self, server, data)
                finally:
                    status = server.stop()
                self.assertEqual(status, 0, server.console_text()[-3000:])


if __name__ == "__main__":
    unittest.main()

"""The WebSocket endpoint against bad and awkward clients: messages that are
not ours, frames the protocol forbids, foreign origins, clients that vanish
mid-broadcast or stop reading. Each gets a clear error or close code, and the
server and the auction go on."""
import asyncio
import base64
import json
import os
import pathlib
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

import websockets

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402

PASSWORD = "frames-pass-1"
BIDDERS = ["C%d" % i for i in range(1, 6)]
# The first lot's description holds Latin-1 bytes, which are not UTF-8.
ITEMS = ["101,25,Sysop,Caf\xe9 table with \xff\xfe marks", "102,10,Sysop,Plain chair"]


def add_user(data, user, *flags):
    done = subprocess.run([lh.WGSERVER, "user", "--dir", str(data), "add", user, *flags],
                          input=PASSWORD + "\n", capture_output=True, text=True, timeout=lh.TIMEOUT)
    assert done.returncode == 0, done.stderr


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, lh.TIMEOUT * 2))


# ---- a raw WebSocket client, for what the library refuses to send ----------

def raw_open(port, origin="own", path="/ws"):
    """Sends an upgrade request; returns the socket, the status code and the
    bytes read past the response head."""
    s = lh.raw_connect(port)
    key = base64.b64encode(os.urandom(16)).decode()
    head = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % port, "Upgrade: websocket",
            "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
    if origin == "own":
        head.append("Origin: http://127.0.0.1:%d" % port)
    elif origin:
        head.append("Origin: " + origin)
    s.sendall(("\r\n".join(head) + "\r\n\r\n").encode())
    data = lh.read_until(s, b"\r\n\r\n")
    end = data.index(b"\r\n\r\n") + 4
    status = int(data.split(b" ", 2)[1])
    return s, status, data[end:]


def frame(opcode, payload, mask=True):
    header = bytes([0x80 | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if n < 126:
        header += bytes([bit | n])
    elif n < 65536:
        header += bytes([bit | 126]) + struct.pack("!H", n)
    else:
        header += bytes([bit | 127]) + struct.pack("!Q", n)
    if not mask:
        return header + payload
    key = os.urandom(4)
    return header + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class FrameReader:
    """Server frames (never masked) from a raw socket."""

    def __init__(self, sock, data=b""):
        self.sock, self.data = sock, data

    def _need(self, n):
        while len(self.data) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("closed")
            self.data += chunk

    def next(self):
        self._need(2)
        opcode, n = self.data[0] & 0x0F, self.data[1] & 0x7F
        at = 2
        if n == 126:
            self._need(4)
            n, at = struct.unpack("!H", self.data[2:4])[0], 4
        elif n == 127:
            self._need(10)
            n, at = struct.unpack("!Q", self.data[2:10])[0], 10
        self._need(at + n)
        payload, self.data = self.data[at:at + n], self.data[at + n:]
        return opcode, payload

    def close_code(self):
        """Reads up to the server's close frame; its code, or None when the
        connection ended without one."""
        try:
            while True:
                opcode, payload = self.next()
                if opcode == 8:
                    return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
        except (EOFError, ConnectionResetError):
            return None

    def message(self):
        while True:
            opcode, payload = self.next()
            if opcode == 1:
                return json.loads(payload)


def raw_logon(port, user, rcvbuf=None):
    s = lh.raw_connect(port, rcvbuf=rcvbuf)
    s.close()
    s, status, rest = raw_open(port) if rcvbuf is None else raw_open_small(port, rcvbuf)
    assert status == 101, status
    reader = FrameReader(s, rest)
    s.sendall(frame(1, json.dumps({"type": "logon", "user": user, "password": PASSWORD}).encode()))
    while reader.message().get("type") != "welcome":
        pass
    return s, reader


def raw_open_small(port, rcvbuf):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(lh.TIMEOUT)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n\r\n"
               % (port, key, port)).encode())
    data = lh.read_until(s, b"\r\n\r\n")
    end = data.index(b"\r\n\r\n") + 4
    return s, int(data.split(b" ", 2)[1]), data[end:]


# ---- the library client, for everything a well-behaved page sends ---------

class Page:
    def __init__(self, port, source=None):
        # Another loopback source address keeps one test's refusals from
        # slowing the next log-on from 127.0.0.1 (the throttle counts by address).
        self.port, self.source = port, source

    async def __aenter__(self):
        extra = {"local_addr": (self.source, 0)} if self.source else {}
        self.ws = await websockets.connect("ws://127.0.0.1:%d/ws" % self.port,
                                           origin="http://127.0.0.1:%d" % self.port, max_size=None, **extra)
        self.assertion = (await self.next())["type"] == "hello"
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def send(self, message):
        await self.ws.send(message if isinstance(message, (str, bytes)) else json.dumps(message))

    async def next(self):
        return json.loads(await asyncio.wait_for(self.ws.recv(), lh.TIMEOUT))

    async def until(self, kind, pattern=None):
        """The next message of type kind (whose text matches pattern)."""
        while True:
            m = await self.next()
            if m["type"] == kind and (pattern is None or re.search(pattern, m.get("text", ""))):
                return m

    async def logon(self, user):
        await self.send({"type": "logon", "user": user, "password": PASSWORD})
        return await self.until("welcome")


class WebFrames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = lh.make_data_dir({"CALLSEC": "1"}, items=[i.encode("latin-1").decode("latin-1") for i in ITEMS])
        add_user(cls.data, "Ann", "--operator")
        for user in ["Bob", "Kept", "Slow", "W"] + BIDDERS:
            add_user(cls.data, user)
        # No input rate limit: the slow-reader case floods on purpose.
        cls.server = lh.Server(cls.data, "--web-port", "0", "--web-max-queue", "65536", "--input-rate", "0")
        try:
            line = cls.server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
            cls.port = int(re.search(r":(\d+) \(web\)", line).group(1))
            cls.server.wait_hooked()
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        assert status == 0, "exit status %s:\n%s" % (status, cls.server.console_text())

    def assert_alive(self):
        self.assertIsNone(self.server.proc.poll(), "the server died:\n" + self.server.console_text())

    def test_messages_not_understood_get_an_error_and_the_connection_stays(self):
        cases = [
            ("hello there", r"not a JSON text"),
            ("[1, 2]", r"must be a JSON object"),
            ('{"kind": "say"}', r'needs a string field "type"'),
            ('{"type": "dance"}', r'unknown message type "dance"'),
            ('{"type": "logon", "user": "Ann"}', r'field "password" is missing'),
            ('{"type": "say", "text": 5}', r'field "text" must be a string'),
            ('{"type": "say", "text": "%s"}' % ("x" * 5000), r'longer than 4096 bytes'),
            ('{"type": "say", "text": "too early"}', r"log on first"),
        ]

        async def body():
            async with Page(self.port) as page:
                for sent, expected in cases:
                    await page.send(sent)
                    m = await page.until("error")
                    self.assertRegex(m["text"], expected, sent[:40])
                # Still open and usable.
                self.assertEqual((await page.logon("Bob"))["user"], "Bob")
        run(body())

    def test_requests_come_in_one_write_past_the_read_pause_and_each_is_answered(self):
        # More requests than the session lets wait for the host at once, in
        # one TCP segment: the rest waits read but not acted on, then follows.
        s, status, rest = raw_open(self.port)
        self.assertEqual(status, 101)
        reader = FrameReader(s, rest)
        self.assertEqual(reader.message()["type"], "hello")
        count = 40
        s.sendall(frame(1, b'{"type":"take_over"}') * count)
        for _ in range(count):
            m = reader.message()
            self.assertEqual(m["type"], "error")
            self.assertRegex(m["text"], "nothing to take over")
        # Still open and usable.
        s.sendall(frame(1, json.dumps({"type": "logon", "user": "Kept", "password": PASSWORD}).encode()))
        while reader.message().get("type") != "welcome":
            pass
        s.close()

    def test_log_on_refusals(self):
        async def body():
            async with Page(self.port) as page:
                await page.send({"type": "logon", "user": "Bob", "password": "wrong"})
                m = await page.until("refused")
                self.assertEqual(m["text"], "Wrong user id or password.")
                self.assertTrue(m["retry"])
                await page.send({"type": "resume", "token": "00" * 32})
                m = await page.until("refused")
                self.assertFalse(m["retry"])
        run(body())

    def test_registration_makes_an_account_that_logs_on(self):
        async def body():
            async with Page(self.port, "127.0.0.2") as page:
                await page.send({"type": "register", "user": "Newt", "password": "newt-pass-1"})
                m = await page.until("welcome")
                self.assertEqual(m["user"], "Newt")
                self.assertFalse(m["operator"])
                await page.send({"type": "logoff"})
                await page.until("bye")
            async with Page(self.port, "127.0.0.2") as page:
                await page.send({"type": "logon", "user": "newt", "password": "newt-pass-1"})
                self.assertEqual((await page.until("welcome"))["user"], "Newt")
                await page.send({"type": "say", "text": "/current"})
                await page.until("client")
        run(body())
        self.server.wait_console(r'registered new user "Newt" from 127\.0\.0\.2')
        self.assertNotIn("newt-pass-1", self.server.console_text())
        # The server writes the user file off its event loop, a moment after the account is made.
        deadline = time.monotonic() + lh.TIMEOUT
        while "\nNewt:" not in (self.data / "users.txt").read_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        users = (self.data / "users.txt").read_text()
        self.assertRegex(users, r"(?m)^Newt:")
        self.assertNotIn("newt-pass-1", users)

    def test_registration_refusals(self):
        cases = [
            ("existing id", "kept", "long-enough-1", r"^That user id is taken"),
            ("blank in the id", "two words", "long-enough-1", r"1 to 29 letters, digits"),
            ("reserved id", "New", "long-enough-1", r"1 to 29 letters, digits"),
            ("id too long", "x" * 30, "long-enough-1", r"1 to 29 letters, digits"),
            ("short password", "Shorty", "seven77", r"shorter than 8 characters"),
            # Both faults named in one answer.
            ("bad id and short password", "no way!", "seven77", r"1 to 29 letters, digits.*shorter than 8"),
        ]

        async def body():
            for i, (name, user, password, expected) in enumerate(cases):
                async with Page(self.port, "127.0.0.%d" % (10 + i)) as page:
                    await page.send({"type": "register", "user": user, "password": password})
                    m = await page.until("refused")
                    self.assertRegex(m["text"], expected, name)
                    self.assertTrue(m["retry"], name)
            # No account was made for the refused one.
            async with Page(self.port, "127.0.0.20") as page:
                await page.send({"type": "logon", "user": "Shorty", "password": "seven77"})
                self.assertEqual((await page.until("refused"))["text"], "Wrong user id or password.")
        run(body())
        self.assertNotIn('registered new user "Shorty"', self.server.console_text())

    def test_frames_the_protocol_forbids_are_closed_with_their_code(self):
        too_big = json.dumps({"type": "say", "text": "x" * (70 * 1024)}).encode()
        cases = [
            ("binary message", frame(2, b'{"type":"logoff"}'), 1003),
            ("message over 64 KiB", frame(1, too_big), 1009),
            ("text that is not UTF-8", frame(1, b'{"type":"say","text":"\xff\xfe"}'), 1007),
            ("unmasked frame", frame(1, b'{"type":"logoff"}', mask=False), 1002),
            ("unknown opcode", frame(3, b"?"), 1002),
        ]
        for name, data, code in cases:
            with self.subTest(name):
                s, status, rest = raw_open(self.port)
                self.assertEqual(status, 101)
                reader = FrameReader(s, rest)
                self.assertEqual(reader.message()["type"], "hello")
                s.sendall(data)
                self.assertEqual(reader.close_code(), code)
                s.close()
        self.assert_alive()

    def test_upgrades_from_elsewhere_are_refused(self):
        cases = [
            ("foreign origin", "http://evil.example:%d" % self.port, "/ws", 403),
            ("other port", "http://127.0.0.1:1", "/ws", 403),
            ("https origin for http", "https://127.0.0.1:%d" % self.port, "/ws", 403),
            ("no origin", None, "/ws", 403),
            ("null origin", "null", "/ws", 403),
            ("not the socket path", "own", "/socket", 404),
        ]
        for name, origin, path, status in cases:
            with self.subTest(name):
                s, got, _ = raw_open(self.port, origin=origin, path=path)
                self.assertEqual(got, status)
                s.close()
        self.server.wait_console(r"refused a WebSocket from 127\.0\.0\.1: origin http://evil\.example")

    def test_session_token_resumes_until_log_off(self):
        async def body():
            async with Page(self.port) as page:
                token = (await page.logon("W"))["token"]
            # Nonce, expiry, the user id (hex) and the signature.
            self.assertRegex(token, r"^[0-9a-f]{16}\.\d+\.%s\.[0-9a-f]{64}$" % "W".encode().hex())
            async with Page(self.port) as page:
                await page.send({"type": "resume", "token": token})
                self.assertEqual((await page.until("welcome"))["user"], "W")
                await page.send({"type": "logoff"})
                await page.until("bye")
            async with Page(self.port) as page:
                await page.send({"type": "resume", "token": token})
                self.assertFalse((await page.until("refused"))["retry"])
        run(body())
        self.assertNotIn(PASSWORD, self.server.console_text())

    def test_a_second_log_on_takes_over_the_first(self):
        async def body():
            async with Page(self.port) as first, Page(self.port) as second:
                await first.logon("Bob")
                await second.logon("Bob")
                m = await first.until("bye")
                self.assertIn("elsewhere", m["text"])
                await second.send({"type": "say", "text": "/current"})
                await second.until("client")
        run(body())

    def test_broadcast_survives_clients_that_vanish_and_shows_bad_bytes_replaced(self):
        async def body():
            async with Page(self.port) as ann:
                await ann.logon("Ann")
                vanishing = [raw_logon(self.port, user) for user in BIDDERS]
                await ann.send({"type": "say", "text": "AUCTION START"})
                m = await ann.until("client", r"Now on the block")
                # Bytes that are not UTF-8 arrive as replacement characters.
                self.assertIn("Caf\ufffd table with \ufffd\ufffd marks", m["text"])
                # Each one goes in the middle of what the auctioneer sends:
                # reset, without a close, after the first bytes of a call.
                for s, reader in vanishing:
                    reader.next()
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s.close()
                await ann.send({"type": "say", "text": "/bid 30"})
                await ann.until("client", r"New bid! Ann bids 30")
                await ann.until("client", r"30 from Ann")
        run(body())
        for user in BIDDERS:
            self.server.wait_console(r"web log-off: %s@" % user)
        self.assert_alive()

    def test_a_browser_that_stops_reading_is_dropped_alone(self):
        slow, _ = raw_logon(self.port, "Slow", rcvbuf=4096)

        async def body():
            async with Page(self.port) as w:
                await w.logon("W")
                # Asks for the catalogue over and over and reads none of it.
                request = frame(1, json.dumps({"type": "say", "text": "/items"}).encode())
                deadline = time.monotonic() + lh.TIMEOUT
                slow.setblocking(False)
                # A send may take part of a frame: the rest goes first next time,
                # or the server would rightly see a broken frame.
                backlog = b""
                while "output queue passed" not in self.server.console_text():
                    self.assertLess(time.monotonic(), deadline, "the slow browser was never dropped")
                    try:
                        if not backlog:
                            backlog = request
                        backlog = backlog[slow.send(backlog):]
                    except (BlockingIOError, InterruptedError):
                        await asyncio.sleep(0.01)
                    except (BrokenPipeError, ConnectionResetError):
                        break
                # The others are served as before.
                await w.send({"type": "say", "text": "/current"})
                await w.until("client")
        run(body())
        self.server.wait_console(r"web: disconnecting Slow@127\.0\.0\.1: output queue passed 65536 bytes")
        slow.setblocking(True)
        slow.settimeout(lh.TIMEOUT)
        reader = FrameReader(slow)
        reader.close_code()   # ends, with or without a close frame
        slow.close()
        self.assert_alive()


class WebSlowReaderThreads(unittest.TestCase):
    """Pages dealt out over several I/O threads: one that stops reading is
    dropped at its queue's bound, and the members on the other threads go on
    getting the room's lines meanwhile, every one, in order."""

    def test_a_page_that_stops_reading_delays_no_member_on_another_thread(self):
        data = lh.make_data_dir()
        add_user(data, "Ann", "--operator")
        for user in ["Slow", "W1", "W2"]:
            add_user(data, user)
        server = lh.Server(data, "--io-threads", "4", "--web-port", "0", "--web-max-queue", "65536",
                           "--input-rate", "0")
        slow = None
        try:
            line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
            port = int(re.search(r":(\d+) \(web\)", line).group(1))
            server.wait_hooked()
            # Connections go to the threads in turn: the two watchers, accepted
            # right after the slow page, sit on threads of their own.
            slow, _ = raw_logon(port, "Slow", rcvbuf=4096)
            slow.setblocking(False)
            # It asks for the catalogue over and over and reads none of it.
            request = frame(1, json.dumps({"type": "say", "text": "/items"}).encode())

            async def body():
                async with Page(port) as w1, Page(port) as w2, Page(port) as ann:
                    watchers = [w1, w2]
                    for page, user in [(w1, "W1"), (w2, "W2"), (ann, "Ann")]:
                        await page.logon(user)
                    seen = {id(w): [] for w in watchers}

                    async def take(w, upto):
                        # Every line of the talk up to `upto`, noted as it comes.
                        while not seen[id(w)] or seen[id(w)][-1] < upto:
                            m = await w.next()
                            seen[id(w)] += [int(n) for n in re.findall(r"line (\d{5})", json.dumps(m))]

                    # While the slow page's window is full and its queue grows,
                    # each line said reaches the others before the next is said.
                    said = 0
                    backlog = b""  # what the socket has not taken of the last requests: frames stay whole
                    while "output queue passed" not in server.console_text():
                        self.assertLess(said, 20000, "the slow page was never dropped:\n" + server.console_text())
                        try:
                            backlog = backlog or request * 4
                            backlog = backlog[slow.send(backlog):]
                        except (BlockingIOError, InterruptedError):
                            pass
                        except (BrokenPipeError, ConnectionResetError):
                            break
                        await ann.send({"type": "say", "text": "line %05d" % said})
                        await asyncio.gather(*(take(w, said) for w in watchers))
                        said += 1
                    self.assertGreater(said, 0)
                    for w in watchers:
                        self.assertEqual(seen[id(w)], list(range(said)))
                        await w.until("text", r"\*\*\* Slow has left")
            run(body())
            server.wait_console(r"web: disconnecting Slow@127\.0\.0\.1: output queue passed 65536 bytes")
            self.assertEqual(server.console_text().count("output queue passed"), 1, server.console_text())
        finally:
            if slow:
                slow.close()
            status = server.stop()
        self.assertEqual(status, 0, server.console_text())


class WebRegistrationOff(unittest.TestCase):
    """--no-registration: the page can only log on."""

    def test_registration_is_refused(self):
        data = lh.make_data_dir({"CALLSEC": "1"})
        add_user(data, "Bob")
        server = lh.Server(data, "--web-port", "0", "--no-registration")
        try:
            line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
            port = int(re.search(r":(\d+) \(web\)", line).group(1))

            async def body():
                async with Page(port) as page:
                    await page.send({"type": "register", "user": "Newt", "password": "newt-pass-1"})
                    m = await page.until("refused")
                    self.assertIn("does not take new registrations", m["text"])
                    self.assertTrue(m["retry"])
                    # The connection stays usable for a log-on.
                    self.assertEqual((await page.logon("Bob"))["user"], "Bob")
            run(body())
            self.assertNotIn("registered new user", server.console_text())
        finally:
            status = server.stop()
        self.assertEqual(status, 0, server.console_text())


if __name__ == "__main__":
    unittest.main()

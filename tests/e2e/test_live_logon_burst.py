#!/usr/bin/python3
"""A burst of telnet log-ons, several times more than the password workers
may hold: a first wave sends its passwords, and the second connects while
the checks are behind, when the server stops accepting and takes the rest
from the listen queue as the workers catch up. Every user gets through
(with I/O threads and on the single thread), none is refused or dropped,
and a wrong password in the burst is still refused."""
import asyncio
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_harness as live

USERS = 80
PASSWORD = "burst-pass-1"
# Yescrypt on one or two threads, on a slow machine: the last of the burst
# waits for all the checks before it.
BURST_TIMEOUT = 120


def make_accounts(data, users):
    """One hash from `wgserver user add`, copied to every account: the checks
    cost the same yescrypt run as with hashes of their own."""
    done = subprocess.run([live.WGSERVER, "user", "--dir", str(data), "add", "first"], input=PASSWORD + "\n",
                          capture_output=True, text=True, timeout=live.TIMEOUT)
    assert done.returncode == 0, done.stderr
    users_file = data / "users.txt"
    hashed = re.search(r"^first:([^:]+):", users_file.read_text(), re.M).group(1)
    with users_file.open("a") as f:
        for user in users:
            f.write("%s:%s:00000000:1:0\n" % (user, hashed))


async def log_on(port, user, password, answer, sent=None):
    """Connects, logs on and waits for `answer`; returns what was read.
    `sent` is released once the password is on its way."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    data = b""
    seen = 0   # what earlier steps matched is not looked at again
    try:
        for needle, line in ((b"User id: ", user), (b"Password: ", password), (answer, None)):
            while data.find(needle, seen) < 0:
                chunk = await reader.read(65536)
                if not chunk:
                    raise AssertionError("%s: closed before %r; got %r" % (user, needle, data[-300:]))
                data += chunk
            seen = data.find(needle, seen) + len(needle)
            if line is not None:
                writer.write(line.encode() + b"\r\n")
                await writer.drain()
                if line is password and sent:
                    sent.release()
        return data
    finally:
        writer.close()


async def burst(port, users):
    first = len(users) // 2
    sent = asyncio.Semaphore(0)
    tasks = [asyncio.ensure_future(log_on(port, u, PASSWORD, b"Choice: ", sent)) for u in users[:first]]
    for _ in range(first):
        await asyncio.wait_for(sent.acquire(), BURST_TIMEOUT)
    tasks += [asyncio.ensure_future(log_on(port, u, PASSWORD, b"Choice: ")) for u in users[first:]]
    tasks.append(log_on(port, users[0] + "x", PASSWORD, b"Wrong user id or password."))   # no such account
    tasks.append(log_on(port, users[-1], "not-the-password", b"Wrong user id or password."))
    return (await asyncio.wait_for(asyncio.gather(*tasks), BURST_TIMEOUT))[:len(users)]


class LogonBurst(unittest.TestCase):
    def run_burst(self, io_threads, hash_threads):
        data = live.make_data_dir()
        users = ["b%03d" % i for i in range(USERS)]
        make_accounts(data, users)
        room = str(USERS + 10)
        server = live.Server(data, "--io-threads", str(io_threads), "--hash-threads", str(hash_threads),
                             "--max-per-address", room, "--max-pending-per-address", room, "--logon-delay", "100",
                             "--logon-timeout", str(BURST_TIMEOUT + 30))
        try:
            started = time.monotonic()
            results = asyncio.run(burst(server.port, users))
            took = time.monotonic() - started
            for user, seen in zip(users, results):
                self.assertIn(b"Choice: ", seen, user)
            console = server.console_text()
            self.assertNotIn("refused", console)
            self.assertEqual(len(re.findall(r"failed log-on as ", console)), 2, console)
            print("%d log-ons on %d hashing thread(s), %d I/O thread(s): %.1f s" %
                  (USERS, hash_threads, io_threads, took), file=sys.stderr)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_burst_on_io_threads(self):
        self.run_burst(io_threads=4, hash_threads=2)

    def test_burst_on_the_single_thread(self):
        self.run_burst(io_threads=0, hash_threads=1)


if __name__ == "__main__":
    unittest.main()

"""A room on Redis when things go wrong: a start that cannot take the room
(wrong credentials, another core holding the lease, an unbuilt role, Redis
options without a role) stops with exit status 2 and a line saying why,
never the password; and a Redis that goes away under a core pauses the
room, says so to the console and the users, and resumes when it is back,
with the room's log whole."""
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import live_harness as live
from redis_harness import REDIS, RedisServer, Sentinel, make_certificates, redis_has_tls
from test_journal_faults import ann_bids_15
from test_live_faults import add_users
from test_room_takeover import mailed

ITEMS = ["101,10,Sysop,Desk lamp", "102,20,Sysop,Brass bell"]


def start(data, *args):
    return subprocess.run([live.WGSERVER, "--dir", str(data), "--telnet-port", "0", "--no-web", *args],
                          capture_output=True, text=True, timeout=live.TIMEOUT)


def log_values(redis, key, name, *auth):
    """The values of field `name` in the log's entries, in order (as redis-cli quotes them)."""
    lines = redis.cli(*auth, "--no-raw", "XRANGE", key, "-", "+")
    return [re.search(r'\) "(.*)"$', lines[i + 1]).group(1) for i, line in enumerate(lines)
            if re.search(r'\) "%s"$' % re.escape(name), line)]


def log_numbers(redis, key, *auth):
    """The journal numbers (field n) of the log's entries, in order."""
    return [int(n) for n in log_values(redis, key, "n", *auth)]


def wait_until(condition, what):
    deadline = time.monotonic() + live.TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (live.TIMEOUT, what))
        time.sleep(0.1)


@unittest.skipIf(REDIS is None, "redis-server is not installed (scripts/setup-packages installs it)")
class RoomFaults(unittest.TestCase):
    def test_a_start_that_cannot_take_the_room(self):
        redis = RedisServer("--requirepass", "right-pw-7")
        self.addCleanup(redis.stop)
        redis.cli("-a", "right-pw-7", "SET", "gv:held:lease", "another-core")
        data = live.make_data_dir()
        url = "redis://%s@127.0.0.1:%d"
        cases = [
            (("--role", "core", "--redis", url % ("wrong-pw-3", redis.port)),
             r"wgserver: --redis: Redis at 127\.0\.0\.1:\d+: AUTH refused: WRONGPASS"),
            (("--role", "standby", "--redis", url % ("wrong-pw-3", redis.port)), r"AUTH refused"),
            (("--role", "core", "--room", "held", "--redis", url % ("right-pw-7", redis.port)),
             r"--role core: another core holds the room's lease gv:held:lease \(\"another-core\"\)"),
            (("--role", "edge", "--redis", url % ("wrong-pw-3", redis.port)), r"AUTH refused"),
            (("--role", "edge", "--edge-id", "an edge"), r"--edge-id: \"an edge\" is not an edge id"),
            (("--role", "edge", "--demo"), r"--role edge: the demo runs on the core"),
            (("--edge-id", "e1"), r"--edge-id without --role edge"),
            (("--redis", "127.0.0.1:1"), r"--redis without --role: the single process uses no Redis"),
            (("--role", "core", "--no-journal"), r"drop --no-journal"),
            (("--role", "core", "--redis", "redis://u:wrong-pw-3@h:99999"), r"--redis: the port"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = start(data, *args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr, message)
                self.assertNotIn("wrong-pw-3", done.stderr)
                self.assertNotIn("right-pw-7", done.stderr)
        self.assertFalse(list((data / "journal").glob("*.journal")) if (data / "journal").exists() else [],
                         "a refused core began a journal")

    def test_a_core_over_tls(self):
        if not redis_has_tls():
            self.skipTest("this redis-server is built without TLS")
        certs = make_certificates(tempfile.mkdtemp(prefix="gavelry-tls-"), "DNS:localhost")
        self.addCleanup(shutil.rmtree, certs, True)
        redis = RedisServer("--requirepass", "tls-pw-5", tls=certs)
        self.addCleanup(redis.stop)
        data = live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        add_users(data, "Ann", "Op", operator=("Op",))
        url = "rediss://tls-pw-5@%s:%d"
        ca = str(certs / "ca.crt")
        cases = [
            (("--redis", url % ("localhost", redis.port), "--redis-ca", str(certs / "other.crt")),
             r"wgserver: --redis: Redis at localhost:\d+: TLS: the server's certificate is not accepted \("),
            (("--redis", url % ("127.0.0.1", redis.port), "--redis-ca", ca),
             r"wgserver: --redis: Redis at 127\.0\.0\.1:\d+: TLS: the server's certificate is not accepted "
             r"\(IP address mismatch\)"),
            (("--redis", url % ("localhost", redis.port), "--redis-ca", str(certs / "none.crt")),
             r"wgserver: --redis-ca: \S+none\.crt: no certificates read from it"),
            (("--redis", "redis://tls-pw-5@localhost:%d" % redis.port, "--redis-ca", ca),
             r"--redis-ca: certificates for a TLS connection; give --redis rediss://"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = start(data, "--role", "core", *args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr, message)
                self.assertNotIn("tls-pw-5", done.stderr)
        # An edge checks the certificate as the core does, and stops the same way.
        done = start(data, "--role", "edge", *cases[0][0])
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertRegex(done.stderr, cases[0][1])
        server = live.Server(data, "--role", "core", "--redis", url % ("localhost", redis.port), "--redis-ca", ca,
                             "--room", "t", "--logon-delay", "0")
        try:
            server.wait_console(r"bus: room \"t\" on Redis at localhost:\d+ over TLS as its core")
            server.wait_hooked()
            ann, op, _ = ann_bids_15(server)
            deadline = time.monotonic() + live.TIMEOUT
            while "/bid 15" not in log_values(redis, "gv:t:log", "l", "-a", "tls-pw-5", "--no-auth-warning"):
                self.assertLess(time.monotonic(), deadline, "the bid's entry is not in the log")
                time.sleep(0.2)
            numbers = log_numbers(redis, "gv:t:log", "-a", "tls-pw-5", "--no-auth-warning")
            self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
            self.assertNotIn("tls-pw-5", server.console_text())
            ann.close()
            op.close()
        finally:
            self.assertEqual(server.stop(), 0, server.console_text()[-3000:])

    def test_after_a_failover_the_room_resumes_on_the_promoted_replica(self):
        master = RedisServer(durable=True)
        self.addCleanup(master.stop)
        replica = RedisServer("--replicaof", "127.0.0.1", str(master.port), durable=True)
        self.addCleanup(replica.stop)
        wait_until(lambda: "master_link_status:up" in replica.cli("INFO", "replication"), "the replica's link")
        sentinel = Sentinel("gv", master.port)
        self.addCleanup(sentinel.stop)
        # It learns of the replica from the master.
        wait_until(lambda: sentinel.cli("SENTINEL", "replicas", "gv"), "the Sentinel to know the replica")
        data = live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        add_users(data, "Ann", "Op", operator=("Op",))
        server = live.Server(data, "--role", "core", "--redis-sentinel", "127.0.0.1:%d" % sentinel.port,
                             "--redis-master", "gv", "--room", "s", "--logon-delay", "0")
        try:
            server.wait_console(r'bus: room "s" on the Redis master "gv" that the Sentinels at 127\.0\.0\.1:%d name'
                                % sentinel.port)
            server.wait_hooked()
            ann, op, got = ann_bids_15(server)
            wait_until(lambda: "/bid 15" in log_values(master, "gv:s:log", "l"), "the bid in the master's log")
            self.assertEqual(master.cli("WAIT", "1", "5000"), ["1"])
            master.kill()
            server.wait_console(r"bus: Redis at 127\.0\.0\.1:%d: .*; the room takes no lines" % master.port)
            server.wait_console(r"bus: Redis is back; the room takes lines again", 60)
            got.wait_for(b"The room's log is reached again")
            ann.sendall(b"/bid 25\r\n")
            got.wait_for(b"*** New bid! Ann bids 25. ***")
            wait_until(lambda: "/bid 25" in log_values(replica, "gv:s:log", "l"), "the bid in the new master's log")
            numbers = log_numbers(replica, "gv:s:log")
            self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
            self.assertEqual(log_values(replica, "gv:s:log", "l").count("/bid 15"), 1)
            self.assertNotIn("fenced", server.console_text())
            ann.close()
            op.close()
        finally:
            self.assertEqual(server.stop(), 0, server.console_text()[-3000:])

    def test_redis_away_pauses_the_room_and_it_resumes(self):
        redis = RedisServer(durable=True)
        self.addCleanup(redis.stop)
        data = live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        add_users(data, "Ann", "Op", operator=("Op",))
        server = live.Server(data, "--role", "core", "--redis", "127.0.0.1:%d" % redis.port, "--room", "f",
                             "--logon-delay", "0")
        try:
            server.wait_hooked()
            ann, op, got = ann_bids_15(server)
            redis.kill()
            server.wait_console(r"bus: Redis at 127\.0\.0\.1:\d+: .*; the room takes no lines and the "
                                r"auction's clock waits until Redis is back")
            got.wait_for(b"The room's log cannot be reached just now")
            told = got.data.count(b"cannot be reached just now")
            ann.sendall(b"/bid 20\r\n")
            deadline = time.monotonic() + live.TIMEOUT
            while got.data.count(b"cannot be reached just now") == told and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreater(got.data.count(b"cannot be reached just now"), told)
            redis.start()
            server.wait_console(r"bus: Redis is back; the room takes lines again")
            got.wait_for(b"The room's log is reached again")
            ann.sendall(b"/bid 25\r\n")
            got.wait_for(b"*** New bid! Ann bids 25. ***")
            self.assertNotIn(b"Ann bids 20", got.data)
            # Appended after Redis came back: the log is whole, each entry once, in order.
            deadline = time.monotonic() + live.TIMEOUT
            numbers = []
            while time.monotonic() < deadline:
                numbers = log_numbers(redis, "gv:f:log")
                if numbers and "fenced" not in server.console_text() and len(numbers) >= 10:
                    break
                time.sleep(0.2)
            self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
            self.assertNotIn("fenced", server.console_text())
            ann.close()
            op.close()
        finally:
            self.assertEqual(server.stop(), 0, server.console_text()[-3000:])

    def test_a_redis_that_refuses_writes_pauses_the_room_and_it_resumes(self):
        redis = RedisServer("--requirepass", "admin-pw")
        self.addCleanup(redis.stop)
        admin = ("-a", "admin-pw", "--no-auth-warning")
        self.assertEqual(redis.cli(*admin, "ACL", "SETUSER", "core", "on", ">core-pw", "~gv:*", "+@all"), ["OK"])
        cases = [
            ("full", ("CONFIG", "SET", "maxmemory", "1"), ("CONFIG", "SET", "maxmemory", "0"), "OOM command not allowed"),
            ("no permission", ("ACL", "SETUSER", "core", "-xadd"), ("ACL", "SETUSER", "core", "+xadd"), "NOPERM"),
        ]
        for i, (name, refuse, allow, reason) in enumerate(cases):
            with self.subTest(name):
                data = live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
                add_users(data, "Ann", "Op", operator=("Op",))
                key = "gv:w%d:log" % i
                server = live.Server(data, "--role", "core", "--redis", "redis://core:core-pw@127.0.0.1:%d" % redis.port,
                                     "--room", "w%d" % i, "--logon-delay", "0")
                try:
                    server.wait_hooked()
                    ann, op, got = ann_bids_15(server)
                    self.assertEqual(redis.cli(*admin, *refuse), ["OK"])
                    # Taken, perhaps, before the refusal is seen: then appended once it is not.
                    ann.sendall(b"/bid 20\r\n")
                    server.wait_console(r"bus: Redis at 127\.0\.0\.1:\d+ refused entry 1-\d+ of %s: %s.*; the room "
                                        r"takes no lines and the auction's clock waits until Redis takes the room's "
                                        r"entries again" % (key, reason))
                    got.wait_for(b"The room's log cannot be reached just now")
                    told = got.data.count(b"cannot be reached just now")
                    ann.sendall(b"/bid 22\r\n")
                    deadline = time.monotonic() + live.TIMEOUT
                    while got.data.count(b"cannot be reached just now") == told and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertGreater(got.data.count(b"cannot be reached just now"), told)
                    self.assertEqual(redis.cli(*admin, *allow), ["OK"])
                    server.wait_console(r"bus: Redis takes the room's entries again; the room takes lines again")
                    got.wait_for(b"The room's log is reached again")
                    ann.sendall(b"/bid 25\r\n")
                    got.wait_for(b"*** New bid! Ann bids 25. ***")
                    deadline = time.monotonic() + live.TIMEOUT
                    while "/bid 25" not in log_values(redis, key, "l", *admin) and time.monotonic() < deadline:
                        time.sleep(0.2)
                    numbers = log_numbers(redis, key, *admin)
                    self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
                    lines = log_values(redis, key, "l", *admin)
                    self.assertEqual(lines.count("/bid 25"), 1)
                    self.assertNotIn("/bid 22", lines)
                    self.assertNotIn(b"Ann bids 22", got.data)
                    self.assertEqual(lines.count("/bid 20"), 1 if b"Ann bids 20" in got.data else 0)
                    self.assertNotIn("fenced", server.console_text())
                    ann.close()
                    op.close()
                finally:
                    self.assertEqual(server.stop(), 0, server.console_text()[-3000:])

    def test_a_core_stopped_before_redis_takes_a_sales_entry_waits_for_it_and_mails_the_award(self):
        redis = RedisServer()
        self.addCleanup(redis.stop)
        data = live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        add_users(data, "Ann", "Op", operator=("Op",))
        core = live.Server(data, "--role", "core", "--redis", "127.0.0.1:%d" % redis.port, "--room", "held",
                           "--logon-delay", "0")
        self.addCleanup(core.stop, signal.SIGKILL)
        core.wait_hooked()
        _, _, got = ann_bids_15(core)
        # Redis takes no write for 2.5 s from the last call, less than the lease: the sale's
        # entry, and with it its mail, wait for Redis when the core is told to stop.
        got.wait_for(b"FINAL CALL")
        redis.cli("CLIENT", "PAUSE", "2500", "WRITE")
        got.wait_for(b"SOLD! To Ann")
        self.assertEqual(core.stop(), 0, core.console_text()[-2000:])
        text = core.console_text()
        self.assertIn("bus: waiting up to 5 s for Redis to take the entries of 1 award mails", text)
        self.assertNotIn("award mails not delivered", text)
        self.assertEqual([lot for _, lot in mailed(data / "mail")], [b"101"])
        # The log holds the sale, and that its mail went.
        self.assertIn("mailed", log_values(redis, "gv:held:log", "k"))

    def test_a_standby_refuses_a_bad_log_entry_and_stops_following(self):
        redis = RedisServer()
        self.addCleanup(redis.stop)
        make = lambda: live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        data = make()
        add_users(data, "Ann", "Op", operator=("Op",))
        room = ("--redis", "127.0.0.1:%d" % redis.port, "--logon-delay", "0")
        core = live.Server(data, "--role", "core", "--room", "f", *room)
        try:
            core.wait_hooked()
            ann_bids_15(core)
        finally:
            core.stop(signal.SIGKILL)
        last = redis.cli("--raw", "XREVRANGE", "gv:f:log", "+", "-", "COUNT", "1")
        seq = int(last[0].split("-")[1])
        # Its output (o, the last field) may hold line breaks: the fields before it.
        fields = dict(zip(last[1:last.index("o"):2], last[2:last.index("o"):2]))
        n, t = int(fields["n"]), int(fields["t"])
        moment = ["t", str(t + 1), "w", fields["w"], "z", "0"]
        step = "1-%d" % (seq + 1)
        cases = [
            ([step, "n", str(n + 1), "k", "type", "l", "/bid 20", *moment], "entry %s: no channel \\(field c\\)" % step),
            ([step, "n", str(n + 1), "k", "type", "c", "9999", "l", "/bid 20", *moment],
             "entry %s: channel 9999 is past the room's" % step),
            ([step, "n", str(n + 1), "k", "bid", "c", "0", *moment], 'entry %s: an entry of unknown kind "bid"' % step),
            ([step, "n", str(n + 1), "k", "timers"], "entry %s: a call without its moment" % step),
            ([step, "n", str(n + 3), "k", "timers", *moment],
             "entry %s: its number %d does not follow %d" % (step, n + 3, n)),
            (["1-%d" % (seq + 2), "n", str(n + 1), "k", "timers", *moment],
             "entry 1-%d: a gap after 1-%d \\(1-%d is missing\\)" % (seq + 2, seq, seq + 1)),
            ([step, "k", "timers", *moment], "entry %s: no journal entry \\(its number n" % step),
            # What a takeover keeps of an edge's sessions is checked as any other entry.
            ([step, "n", str(n + 1), "k", "attach", "c", "0", "edge", "edge-a", "cn", "0"],
             "entry %s: an attach without its edge and connection" % step),
            ([step, "n", str(n + 1), "k", "detach"], "entry %s: no channel \\(field c\\)" % step),
            ([step, "n", str(n + 1), "k", "attach", "c", "9999", "edge", "edge-a", "cn", "3"],
             "entry %s: channel 9999 is past the room's" % step),
            ([step, "n", str(n + 1), "k", "timers", *moment, "i", "17-x"],
             'entry %s: field i "17-x" is no stream id' % step),
        ]
        # Each on a copy of the core's log, with no lease held: a standby that
        # still followed would take the room over within a second.
        standbys = []
        for i, (entry, _) in enumerate(cases):
            key = "gv:bad%d:log" % i
            redis.cli("COPY", "gv:f:log", key)
            self.assertEqual(redis.cli("XADD", key, *entry), [entry[0]])
            standbys.append(live.Server(make(), "--role", "standby", "--room", "bad%d" % i, *room, listening=False))
            self.addCleanup(standbys[-1].stop)
        for i, ((entry, message), standby) in enumerate(zip(cases, standbys)):
            with self.subTest(entry=entry):
                standby.proc.wait(timeout=live.TIMEOUT)
                self.assertEqual(standby.stop(), 2, standby.console_text())
                standby.wait_console(r"\(the room's log, followed\)")
                standby.wait_console(r"bus: refused a log entry, not applied: " + message)
                standby.wait_console(r"wgserver: this standby stops following gv:bad%d:log and will not take "
                                     r"the room over" % i)
                self.assertEqual(redis.cli("EXISTS", "gv:bad%d:lease" % i), ["0"])
                self.assertEqual(redis.cli("XLEN", "gv:bad%d:log" % i), [str(seq + 1)], "a fence was written")
                self.assertNotIn("took the room over", standby.console_text())


if __name__ == "__main__":
    unittest.main()

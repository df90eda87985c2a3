#!/usr/bin/python3
"""Load generator for the live server over telnet, on loopback only: starts
wgserver with a temporary data directory and CALLSEC 1, registers K users,
puts them and the operator in the auction room, starts an auction, lets a few
of them bid, and over a bounded window measures the lines each client
receives per second and the server's write system calls per broadcast
(/proc/PID/io syscw; with perf, the socket sends as well). Stops by itself
within about 60 seconds whatever happens."""
import argparse
import concurrent.futures
import os
import pathlib
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
DEFAULT_SERVER = SOURCE_DIR / "build" / "bench" / "bin" / "wgserver"

HARD_LIMIT = 60.0       # the whole run, start-up to shutdown
SETUP_LIMIT = 35.0      # start-up and every log-on
WAIT = 15.0             # one expected answer from the server
MAX_USERS = 900
MAX_WINDOW = 20.0
BLOCK_MARK = b"Now on the block"


def parse_args():
    parser = argparse.ArgumentParser(description="Telnet load on the live server, bounded in users and time.")
    parser.add_argument("--users", type=int, default=200, help="telnet users in the auction room (1 to %d)" % MAX_USERS)
    parser.add_argument("--bidders", type=int, default=5, help="how many of them bid")
    parser.add_argument("--bid-interval", type=float, default=0.1,
                        help="seconds between two bids (one bidder after the other; at least 0.01)")
    parser.add_argument("--seconds", type=float, default=12.0, help="the measured window (at most %g)" % MAX_WINDOW)
    parser.add_argument("--wgserver", default=os.environ.get("WGSERVER", str(DEFAULT_SERVER)))
    parser.add_argument("--no-perf", action="store_true", help="do not count socket sends with perf")
    args = parser.parse_args()
    args.users = max(1, min(args.users, MAX_USERS))
    args.bidders = max(0, min(args.bidders, args.users - 1))
    args.bid_interval = max(0.01, args.bid_interval)
    args.seconds = max(1.0, min(args.seconds, MAX_WINDOW))
    return args


class Server:
    """wgserver in live mode on a free loopback port; its console is collected."""

    def __init__(self, binary, data_dir, users):
        room = str(users + 16)
        self.proc = subprocess.Popen(
            [binary, "--dir", str(data_dir), "--listen", "127.0.0.1", "--telnet-port", "0", "--no-web",
             "--max-connections", room, "--max-per-address", room, "--registrations-per-hour", "0",
             "--logon-delay", "100", "--seed", "1",
             # The load is a flood on purpose, logged on at once from one address.
             "--input-rate", "0", "--max-pending-per-address", room],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.console = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read_console, daemon=True).start()
        line = self.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(telnet\)")
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))

    def _read_console(self):
        for raw in self.proc.stderr:
            with self._cond:
                self.console.append(raw.decode("latin-1").rstrip("\n"))
                self._cond.notify_all()

    def wait_console(self, pattern, timeout=WAIT):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.console:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError("no console line matching %r; console:\n%s" % (pattern, "\n".join(self.console)))
                self._cond.wait(min(left, 0.2))

    def first_operator_password(self):
        line = self.wait_console(r"Its password is in ")
        path = re.search(r"Its password is in (\S+)", line).group(1)
        return re.search(r"^password: (\S+)$", pathlib.Path(path).read_text(), re.M).group(1)

    def syscw(self):
        """Write-family system calls so far (write, writev, pwrite; not send or sendmsg)."""
        with open("/proc/%d/io" % self.proc.pid) as io:
            for line in io:
                if line.startswith("syscw:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def make_data_dir():
    root = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-load-"))
    data = root / "data"
    shutil.copytree(SOURCE_DIR / "data", data)
    msg = data / "gavryMSG.MCV"
    text, n = re.subn(r"^(13\s+CALLSEC\s+)\S+", r"\g<1>1", msg.read_text(encoding="latin-1"), count=1, flags=re.M)
    assert n == 1, "no CALLSEC in gavryMSG.MCV"
    msg.write_text(text, encoding="latin-1")
    return root, data


def read_until(sock, needle, deadline):
    data = b""
    while needle not in data:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before %r; got %r" % (needle, data[-300:]))
        data += chunk
    return data


def converse(port, steps, deadline):
    """Connects and sends each line once the answer before it has come."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    try:
        read_until(sock, b"User id: ", deadline)
        for line, answer in steps:
            sock.sendall(line + b"\r\n")
            read_until(sock, answer, deadline)
    except BaseException:
        sock.close()
        raise
    return sock


def register(port, number, deadline):
    """A new user who registers, enters the teleconference and joins the auction room."""
    user = b"load%04d" % number
    password = b"load-pass-%04d" % number
    return converse(port, [(b"new", b"Choose a user id"), (user, b"Choose a password"),
                           (password, b"same password again"), (password, b"Choice: "),
                           (b"t", b"in main"), (b"/join auction", b"in auction")], deadline)


def operator(port, first_password, deadline):
    """The operator the server made: log-on, the forced password change, the auction room."""
    new = b"load-operator-pass"
    return converse(port, [(b"Sysop", b"Password: "), (first_password.encode(), b"New password"),
                           (new, b"same password again"), (new, b"Choice: "),
                           (b"t", b"in main"), (b"/join auction", b"in auction")], deadline)


class Reader:
    """One client's received lines, counted without keeping the text."""

    def __init__(self, sock, keep_lines=False):
        self.sock = sock
        self.lines = 0
        self.bytes = 0
        self.closed = False
        self.keep_lines = keep_lines
        self.blank_lines = 0   # every broadcast ends with an empty line
        self.new_bids = 0
        self._last = b""
        self._partial = b""

    def take(self, chunk):
        self.bytes += len(chunk)
        self.lines += chunk.count(b"\r\n") + (1 if self._last == b"\r" and chunk[:1] == b"\n" else 0)
        self._last = chunk[-1:]
        if self.keep_lines:
            parts = (self._partial + chunk).split(b"\r\n")
            self._partial = parts.pop()
            self.blank_lines += sum(1 for part in parts if part == b"")
            self.new_bids += sum(1 for part in parts if b"New bid!" in part)

    def reset(self):
        self.lines = self.bytes = self.blank_lines = self.new_bids = 0


def perf_available():
    if shutil.which("perf") is None:
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "syscalls:sys_enter_sendmsg", "--", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=10)
    return probe.returncode == 0 and b"not supported" not in probe.stderr and b"<not" not in probe.stderr


PERF_EVENTS = ["syscalls:sys_enter_sendmsg", "syscalls:sys_enter_sendto", "syscalls:sys_enter_write",
               "syscalls:sys_enter_writev"]


def start_perf(pid, seconds):
    return subprocess.Popen(["perf", "stat", "-x,", "-e", ",".join(PERF_EVENTS), "-p", str(pid), "--",
                             "sleep", "%.3f" % seconds], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def perf_counts(proc):
    _, err = proc.communicate(timeout=WAIT)
    counts = {}
    for line in err.decode().splitlines():
        fields = line.split(",")
        if len(fields) >= 3 and fields[2].startswith("syscalls:"):
            try:
                counts[fields[2].split(":sys_enter_")[1]] = int(fields[0])
            except ValueError:
                pass
    return counts


def measure(args, server, readers, observer, op_reader, bidders):
    selector = selectors.DefaultSelector()
    for reader in readers:
        reader.sock.setblocking(False)
        selector.register(reader.sock, selectors.EVENT_READ, reader)

    def pump(timeout):
        for key, _ in selector.select(timeout):
            reader = key.data
            try:
                chunk = reader.sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b""
            if not chunk:
                reader.closed = True
                selector.unregister(reader.sock)
                continue
            reader.take(chunk)

    # The auction opens; the window starts once the first lot is on the block.
    op_reader.sock.sendall(b"AUCTION START\r\n")
    deadline = time.monotonic() + WAIT
    seen = b""
    observer.keep_lines = False
    while BLOCK_MARK not in seen:
        if time.monotonic() > deadline:
            raise RuntimeError("the first lot never came up")
        observer.sock.setblocking(True)
        observer.sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = observer.sock.recv(65536)
        if not chunk:
            raise RuntimeError("the observer was disconnected")
        seen += chunk
    observer.sock.setblocking(False)
    # Let the first lot's lines reach everybody before counting starts.
    end = time.monotonic() + 0.5
    while time.monotonic() < end:
        pump(0.05)
    observer.keep_lines = True
    observer._partial = b""
    for reader in readers:
        reader.reset()

    perf = start_perf(server.proc.pid, args.seconds) if args.perf else None
    syscw_before = server.syscw()
    cpu_before = server.cpu_seconds()
    started = time.monotonic()
    end = started + args.seconds
    next_bid = started
    amount = 1000
    bids = 0
    while True:
        now = time.monotonic()
        if now >= end:
            break
        if bidders and now >= next_bid:
            bidder = bidders[bids % len(bidders)]
            amount += 1
            try:
                bidder.sock.send(b"/bid %d\r\n" % amount)
                bids += 1
            except OSError:
                pass
            next_bid += args.bid_interval
        pump(max(0.0, min(end, next_bid if bidders else end) - time.monotonic()))
    elapsed = time.monotonic() - started
    syscw = server.syscw() - syscw_before
    cpu = server.cpu_seconds() - cpu_before
    counts = perf_counts(perf) if perf else {}
    return elapsed, bids, syscw, cpu, counts


def main():
    args = parse_args()
    if not os.path.exists(args.wgserver):
        sys.exit("no server at %s: build it first (see bench/README-bench.md)" % args.wgserver)
    args.perf = not args.no_perf and perf_available()
    root, data = make_data_dir()
    server = None
    sockets = []

    stopping = threading.Event()

    def give_up():
        stopping.set()
        print("load_telnet: the run passed %g s; stopping" % HARD_LIMIT, file=sys.stderr, flush=True)
        if server is not None and server.proc.poll() is None:
            server.proc.kill()
            server.proc.wait(5)
        shutil.rmtree(root, ignore_errors=True)
        os._exit(3)

    watchdog = threading.Timer(HARD_LIMIT, give_up)
    watchdog.daemon = True
    watchdog.start()
    run_started = time.monotonic()
    try:
        server = Server(args.wgserver, data, args.users)
        first_password = server.first_operator_password()
        server.wait_console(r"Auction added to teleconference")
        setup_deadline = run_started + SETUP_LIMIT

        logon_started = time.monotonic()
        op_sock = operator(server.port, first_password, setup_deadline)
        sockets.append(op_sock)
        with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
            futures = [pool.submit(register, server.port, n, setup_deadline) for n in range(args.users)]
            users = [f.result() for f in futures]
        sockets += users
        logon_seconds = time.monotonic() - logon_started

        readers = [Reader(s) for s in users]
        op_reader = Reader(op_sock)
        observer = readers[0]                  # never bids
        bidders = readers[1:1 + args.bidders]
        elapsed, bids, syscw, cpu, counts = measure(args, server, readers + [op_reader], observer, op_reader,
                                                    bidders)

        members = args.users + 1
        broadcasts = observer.blank_lines
        rates = sorted(r.lines / elapsed for r in readers)
        closed = sum(1 for r in readers if r.closed)
        print("machine: %d CPUs (nproc), %s" % (os.cpu_count(), os.uname().release))
        print("users: %d in the auction room (and the operator), %d bidding; log-on of all: %.1f s"
              % (args.users, len(bidders), logon_seconds))
        print("window: %.1f s, %d bids sent, %d NEWBID and %d broadcasts in all seen by a watcher"
              % (elapsed, bids, observer.new_bids, broadcasts))
        print("lines received per client per second: min %.1f, median %.1f, max %.1f (bytes/s per client: %.0f)"
              % (rates[0], rates[len(rates) // 2], rates[-1], observer.bytes / elapsed))
        print("lines received by all clients: %.0f per second; %d clients disconnected"
              % (sum(r.lines for r in readers) / elapsed, closed))
        print("server CPU: %.2f s in the window (%.0f%% of one CPU), %.1f us per broadcast"
              % (cpu, 100 * cpu / elapsed, 1e6 * cpu / broadcasts if broadcasts else 0))
        if broadcasts:
            print("syscw (write, writev): %d in the window, %.2f per broadcast" % (syscw, syscw / broadcasts))
            if counts:
                sends = counts.get("sendmsg", 0) + counts.get("sendto", 0)
                print("perf: %s" % ", ".join("%s %d" % kv for kv in sorted(counts.items())))
                print("socket sends: %.1f per broadcast, %.3f per member per broadcast"
                      % (sends / broadcasts, sends / broadcasts / members))
        else:
            print("no broadcast seen in the window")
        return 0 if broadcasts and closed == 0 else 1
    except (OSError, RuntimeError) as error:
        if stopping.is_set():
            time.sleep(5)   # the watchdog ends the process
        print("load_telnet: %s" % error, file=sys.stderr)
        return 1
    finally:
        for s in sockets:
            s.close()
        if server is not None:
            status = server.stop()
            if status != 0:
                print("the server stopped with status %s" % status, file=sys.stderr)
        shutil.rmtree(root, ignore_errors=True)
        watchdog.cancel()


if __name__ == "__main__":
    sys.exit(main())

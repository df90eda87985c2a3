"""Runs wgserver in live mode for end-to-end tests: a test data directory,
the server on a free loopback port, and telnet clients driven by pexpect."""
import atexit
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pexpect

WGSERVER = os.environ.get("WGSERVER", "wgserver")
SOURCE_DIR = pathlib.Path(os.environ.get("GAVELRY_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))

# Every wait of a test is bounded by this many seconds.
TIMEOUT = 20


def make_data_dir(options=None, items=None):
    """A copy of data/ in a new temporary directory, with message file
    options replaced ({"CALLSEC": "1"}) and, if given, the items file's lines."""
    root = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-live-"))
    atexit.register(shutil.rmtree, root, True)
    data = root / "data"
    shutil.copytree(SOURCE_DIR / "data", data)
    msg = data / "gavryMSG.MCV"
    text = msg.read_text(encoding="latin-1")
    for name, value in (options or {}).items():
        text, n = re.subn(r"^(\d+\s+%s\s+)\S+" % re.escape(name), lambda m: m.group(1) + value, text,
                          count=1, flags=re.M)
        assert n == 1, "option %s not in gavryMSG.MCV" % name
    msg.write_text(text, encoding="latin-1")
    if items is not None:
        item_file = re.search(r'^4\s+ITEMFILE\s+"([^"]+)"', text, re.M).group(1)
        (data / item_file).write_text("".join(line + "\n" for line in items), encoding="latin-1")
    return data


class Server:
    """wgserver in live mode; its console (standard error) is collected."""

    def __init__(self, data_dir, *args, env=None, listening=True):
        """data_dir None: the server finds its state directory itself;
        listening False: the server opens no port at its start (a standby)."""
        self.data_dir = pathlib.Path(data_dir) if data_dir else None
        self.console = []
        self._eof = False
        self._lock = threading.Condition()
        run_env = dict(os.environ)
        run_env.update(env or {})
        dir_args = ["--dir", str(data_dir)] if data_dir else []
        # Several I/O threads whatever the machine's cores, so that every test
        # has connections on different threads (GAVELRY_IO_THREADS to change).
        if "--io-threads" not in args:
            dir_args += ["--io-threads", os.environ.get("GAVELRY_IO_THREADS", "4")]
        # Each next connection on the next thread, as few as the tests have.
        if "--io-thread-fill" not in args:
            dir_args += ["--io-thread-fill", "1"]
        # The browser front end is tested on its own.
        self.proc = subprocess.Popen([WGSERVER, *dir_args, "--telnet-port", "0", "--no-web", *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=run_env)
        self._readers = [threading.Thread(target=self._read_console, daemon=True),
                         threading.Thread(target=self._drain_stdout, daemon=True)]
        for reader in self._readers:
            reader.start()
        if listening:
            self.wait_listening()

    def wait_listening(self, timeout=TIMEOUT):
        """Until the telnet port is open; its number in self.port."""
        line = self.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(telnet\)", timeout)
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))

    def wait_hooked(self):
        """Until the auction module has hooked into the teleconference."""
        self.wait_console(r"Auction added to teleconference")

    def first_operator_password(self):
        """The password of the operator the server made, from the file it named."""
        line = self.wait_console(r"Its password is in ")
        path = re.search(r"Its password is in (\S+)", line).group(1)
        return re.search(r"^password: (\S+)$", pathlib.Path(path).read_text(), re.M).group(1)

    def _read_console(self):
        for raw in self.proc.stderr:
            with self._lock:
                self.console.append(raw.decode("latin-1").rstrip("\n"))
                self._lock.notify_all()
        with self._lock:
            self._eof = True
            self._lock.notify_all()

    def _drain_stdout(self):
        for _ in self.proc.stdout:
            pass

    def wait_console(self, pattern, timeout=TIMEOUT):
        """The first console line matching pattern, waiting for it."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for line in self.console:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self._eof:
                    raise AssertionError("no console line matching %r; console:\n%s" %
                                         (pattern, "\n".join(self.console)))
                self._lock.wait(min(left, 0.2))

    def console_text(self):
        with self._lock:
            return "\n".join(self.console)

    def stop(self, sig=signal.SIGTERM):
        """Stops the server with a signal; returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the server did not stop on %s" % sig)
        finally:
            for reader in self._readers:
                reader.join(TIMEOUT)
            self.proc.stderr.close()
            self.proc.stdout.close()

    def telnet(self):
        return Telnet(self.port)


class Telnet:
    """Debian's telnet client under pexpect; all it showed is kept in .seen."""

    def __init__(self, port):
        self.seen = []
        self.child = pexpect.spawn("telnet", ["127.0.0.1", str(port)], encoding="latin-1",
                                   timeout=TIMEOUT, env={"TERM": "dumb", "PATH": os.environ["PATH"]})
        self.child.logfile_read = self

    # pexpect's log file interface
    def write(self, text):
        self.seen.append(text)

    def flush(self):
        pass

    def transcript(self):
        return "".join(self.seen)

    def expect(self, pattern):
        self.child.expect(pattern)
        return self.child.match

    def line(self, text):
        self.child.send(text + "\r")

    def logon(self, user, password):
        self.expect("User id: ")
        self.line(user)
        self.expect("Password: ")
        self.line(password)

    def register(self, user, password):
        self.expect("User id: ")
        self.line("new")
        self.expect("Choose a user id")
        self.line(user)
        self.expect("Choose a password")
        self.line(password)
        self.expect("same password again")
        self.line(password)
        self.expect("Welcome aboard, %s!" % re.escape(user))
        self.expect("Choice: ")

    def first_operator_logon(self, user, password, new_password):
        # The first operator's password must be changed at the first log-on.
        self.logon(user, password)
        self.expect("New password")
        self.line(new_password)
        self.expect("same password again")
        self.line(new_password)
        self.expect("Choice: ")

    def join_auction(self):
        self.line("t")
        self.expect(r"You are (alone )?in main")
        self.line("/join auction")
        self.expect(r"You are (alone )?in auction")

    def close(self):
        self.child.close(force=True)


def raw_connect(port, rcvbuf=None):
    """A plain TCP client that speaks no telnet of its own."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(TIMEOUT)
    s.connect(("127.0.0.1", port))
    return s


def read_until(sock, needle, limit=1 << 20):
    """Reads until needle (bytes) arrives; returns all read. Fails on close."""
    data = b""
    while needle not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed before %r; got %r" % (needle, data[-500:]))
        data += chunk
        assert len(data) < limit, "no %r in %d bytes" % (needle, len(data))
    return data


def read_until_match(sock, pattern, limit=1 << 20):
    """Reads until the bytes read match the regular expression; returns the match."""
    regex = re.compile(pattern)
    data = b""
    while True:
        m = regex.search(data)
        if m:
            return m
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed before %r; got %r" % (pattern, data[-500:]))
        data += chunk
        assert len(data) < limit, "no %r in %d bytes" % (pattern, len(data))


def read_to_close(sock):
    """Everything until the server closes the connection."""
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def raw_register(port, user, password, rcvbuf=None):
    """A plain TCP client that registers `user` and enters the teleconference."""
    s = raw_connect(port, rcvbuf)
    read_until(s, b"User id: ")
    for line, answer in ((b"new", b"Choose a user id"), (user.encode(), b"Choose a password"),
                         (password.encode(), b"same password again"), (password.encode(), b"Choice: "),
                         (b"t", b"in main")):
        s.sendall(line + b"\r\n")
        read_until(s, answer)
    return s


class Collector:
    """Reads a socket in a thread until it closes; the bytes are in .data."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with self._cond:
                if not chunk:
                    self.closed = True
                    self._cond.notify_all()
                    return
                self.data += chunk
                self._cond.notify_all()

    def wait_for(self, needle, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while needle not in self.data:
                left = deadline - time.monotonic()
                assert left > 0, "no %r; last bytes %r" % (needle, self.data[-300:])
                self._cond.wait(min(left, 0.2))

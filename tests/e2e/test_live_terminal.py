#!/usr/bin/python3
"""The telnet user's terminal end to end: a half-typed line survives the
auctioneer's calls on a real telnet's screen (drawn by a VT100 emulator), a
MUD client in line mode is left to echo and edit by itself and is shown where
prompts end, a user whose connection dropped logs straight back on and takes
the old session over, and an idle user is warned before being cut off."""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

import pexpect
import pyte

import live_harness as live

IAC, WILL, WONT, DO, DONT, SB, SE, GA, EOR = 255, 251, 252, 253, 254, 250, 240, 249, 239
ECHO, TTYPE, O_EOR = 1, 24, 25


def cmd(*codes):
    return bytes(codes)


def add_operator(data, user, password):
    subprocess.run([live.WGSERVER, "user", "add", user, "--operator", "--dir", str(data)],
                   input=password + "\n", text=True, check=True, capture_output=True)


def screen_of(transcript, columns=80, rows=24):
    """The rows a VT100 terminal shows after the bytes telnet wrote to it."""
    screen = pyte.Screen(columns, rows)
    pyte.ByteStream(screen).feed(transcript.encode("latin-1"))
    return [row.rstrip() for row in screen.display]


class XtermTelnet(live.Telnet):
    """Debian's telnet on a terminal that names itself xterm, 80 by 24."""

    def __init__(self, port):
        self.seen = []
        self.child = pexpect.spawn("telnet", ["127.0.0.1", str(port)], encoding="latin-1",
                                   timeout=live.TIMEOUT, dimensions=(24, 80),
                                   env={"TERM": "xterm", "PATH": os.environ["PATH"]})
        self.child.logfile_read = self


class MudClient:
    """A client as MUD clients are: it refuses the server's echo, names
    itself TINTIN++, agrees to EOR, echoes and edits the line by itself and
    sends whole lines. Its received bytes are in .data (telnet commands
    answered and left in)."""

    def __init__(self, port):
        self.sock = live.raw_connect(port)
        self.data = b""
        self.pos = 0        # where the next pump() looks
        self.scanned = 0    # how far negotiation has been answered
        self.refused = False

    def pump(self, needle):
        """Reads until needle arrives past the last one, answering negotiation on the way."""
        while True:
            found = self.data.find(needle, self.pos)
            if found >= 0:
                self.pos = found + len(needle)
                return
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("closed before %r; got %r" % (needle, self.data[-300:]))
            self.data += chunk
            self._answer()

    def _answer(self):
        d = self.data
        i = self.scanned
        while i < len(d):
            if d[i] != IAC:
                i += 1
                continue
            if i + 2 >= len(d):
                break   # the rest of the command is still on its way
            verb, option = d[i + 1], d[i + 2]
            if verb in (WILL, WONT, DO, DONT):
                answer = None
                if verb == WILL and option == ECHO:
                    # The first offer is refused (we echo ourselves); later
                    # ones come at a password, where the input is hidden.
                    answer = DO if self.refused else DONT
                    self.refused = True
                elif verb == WONT and option == ECHO:
                    answer = DONT
                elif verb == DO and option == TTYPE:
                    answer = WILL
                elif verb == WILL and option == O_EOR:
                    answer = DO
                if answer is not None:
                    self.sock.sendall(cmd(IAC, answer, option))
                i += 3
            elif d[i:i + 6] == cmd(IAC, SB, TTYPE, 1, IAC, SE):
                self.sock.sendall(cmd(IAC, SB, TTYPE, 0) + b"TINTIN++" + cmd(IAC, SE))
                i += 6
            elif len(d) - i < 6 and verb == SB:
                break
            else:
                i += 2
        self.scanned = i

    def line(self, text):
        self.sock.sendall(text.encode() + b"\r\n")


class Terminal(unittest.TestCase):
    def test_partial_line_survives_the_auctioneer(self):
        data = live.make_data_dir({"CALLSEC": "1"}, ["7,100,boss,Chaise longue"])
        add_operator(data, "boss", "boss-pass-123")
        server = live.Server(data, "--logon-delay", "100")
        clients = []
        try:
            server.wait_hooked()
            alice = XtermTelnet(server.port)
            op = live.Telnet(server.port)
            clients += [alice, op]
            alice.register("alice", "alice-secret-1")
            op.logon("boss", "boss-pass-123")
            op.expect("Choice: ")
            for user in (alice, op):
                user.line("t")
                user.expect(r"You are (alone )?in main")
                user.line("/join auction")
                user.expect(r"You are (alone )?in auction")
            server.wait_console(r"TTYPE|log-on: alice")
            op.line("AUCTION START")
            alice.expect("Bidding opens at 100")
            alice.child.send("hello wor")
            # Calls come while the line is half typed (each ">> lot" and a
            # line of patter); the line is drawn again below each.
            for _ in range(2):
                alice.expect(r">> Chaise longue\r\n[^\r]*\r\n(\r\n)*hello wor")
            rows = [r for r in screen_of(alice.transcript()) if r]
            self.assertEqual(rows[-1], "hello wor", "\n".join(rows))
            self.assertEqual([r for r in rows if "hello" in r], ["hello wor"], "\n".join(rows))
            self.assertGreaterEqual(rows.count(">> Chaise longue"), 3, "\n".join(rows))
            # Editing keys act on the server's line: ^W erases the word, the
            # arrows move within it.
            alice.child.send("ld\x17world\x1b[D\x1b[D\x1b[C\x1b[C!\r")
            op.expect("alice: hello world!")
            alice.expect(r"!\r\n")
            rows = [r for r in screen_of(alice.transcript()) if r]
            self.assertIn("hello world!", rows)
            self.assertFalse(any("hello wor>>" in r or "wor   Going" in r for r in rows), "\n".join(rows))
        finally:
            for c in clients:
                c.close()
            server.stop()

    def test_mud_client_in_line_mode(self):
        data = live.make_data_dir()
        server = live.Server(data, "--logon-delay", "100")
        try:
            mud = MudClient(server.port)
            mud.pump(b"User id: ")
            mud.line("new")
            # Once the client has said what it is, prompts end with a mark:
            # with EOR agreed, IAC EOR.
            mud.pump(b"): " + cmd(IAC, EOR))
            mud.line("mudder")
            mud.pump(b"Choose a password")
            # At a password the server takes the echo, so the client hides the input...
            mud.pump(cmd(IAC, WILL, ECHO))
            mud.line("mud-secret-12")
            mud.pump(b"same password again")
            mud.line("mud-secret-12")
            mud.pump(b"Choice: " + cmd(IAC, EOR))
            # ... and gives it back after: the client echoes again.
            after_password = mud.data.rfind(cmd(IAC, WILL, ECHO))
            self.assertIn(cmd(IAC, WONT, ECHO), mud.data[after_password:])
            mud.line("t")
            mud.pump(b"in main")
            mud.line("hello there")
            mud.line("/who")
            mud.pump(b"In main: mudder")
            # Nothing typed came back as echo, and whole lines carry no mark.
            self.assertNotIn(b"hello there", mud.data)
            self.assertNotIn(b"mudder\r\n" + cmd(IAC, EOR), mud.data)
            self.assertNotIn(cmd(IAC, GA), mud.data)
            mud.sock.close()
        finally:
            server.stop()

    def test_logging_on_again_takes_over_a_dropped_session(self):
        data = live.make_data_dir()
        server = live.Server(data, "--logon-delay", "100")
        try:
            server.wait_hooked()
            # The first connection goes silent: nothing read, nothing closed,
            # as when a network drops a connection without a word.
            dropped = live.raw_register(server.port, "carl", "carl-secret-1")
            dropped.sendall(b"/join auction\r\n")
            live.read_until(dropped, b"in auction")
            again = live.raw_connect(server.port)
            live.read_until(again, b"User id: ")
            again.sendall(b"carl\r\n")
            live.read_until(again, b"Password: ")
            again.sendall(b"carl-secret-1\r\n")
            got = live.read_until(again, b"You are in auction in the Teleconference.\r\n")
            self.assertIn(b"Welcome back, carl. Your earlier connection has been closed.\r\n", got)
            self.assertIn(b"You logged on again elsewhere.", live.read_to_close(dropped))
            server.wait_console(r"log-on: carl@127\.0\.0\.1 takes over channel \d+ from carl@127\.0\.0\.1")
            again.sendall(b"/who\r\n")
            self.assertEqual(live.read_until_match(again, rb"In auction:[^\r]*\r\n").group(0),
                             b"In auction: carl\r\n")
            again.close()
        finally:
            server.stop()

    def test_idle_warning_before_the_timeout(self):
        data = live.make_data_dir()
        server = live.Server(data, "--logon-delay", "100", "--idle-timeout", "4")
        try:
            user = live.raw_register(server.port, "dora", "dora-secret-1")
            warning = b"You will be disconnected in 2 seconds for inactivity; press Enter to stay.\r\n"
            live.read_until(user, warning)
            user.sendall(b"\r\n")   # stays
            # A keepalive of the telnet kind is no activity: the warning comes again.
            user.sendall(cmd(IAC, 241))
            rest = live.read_to_close(user)
            self.assertIn(warning, rest)
            self.assertIn(b"No input for too long; disconnected.", rest)
            self.assertLess(rest.find(warning), rest.find(b"No input for too long"))
            server.wait_console(r"closing dora@127\.0\.0\.1: idle for 4 seconds")
        finally:
            server.stop()

    def test_the_auction_room_is_not_idle_while_the_auction_runs(self):
        items = ["1,10,Sysop,Tin whistle", "2,5,Sysop,Glass marble", "3,20,Sysop,Wooden yo-yo"]
        data = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "1"}, items)
        add_operator(data, "Oper", "oper-secret-1")
        server = live.Server(data, "--logon-delay", "100", "--idle-timeout", "6")
        try:
            server.wait_hooked()
            watcher = live.raw_register(server.port, "watcher", "watch-secret-1")
            stray = live.raw_register(server.port, "stray", "stray-secret-1")
            op = live.raw_connect(server.port)
            for line, answer in ((b"", b"User id: "), (b"Oper", b"Password: "), (b"oper-secret-1", b"Choice: "),
                                 (b"t", b"in main")):
                if line:
                    op.sendall(line + b"\r\n")
                live.read_until(op, answer)
            for s in (watcher, op):
                s.sendall(b"/join auction\r\n")
                live.read_until(s, b"in auction")
            seen = live.Collector(watcher)
            op.sendall(b"AUCTION START\r\n")
            # Outside the room the timeout holds; in it nobody is idle until
            # the auction is over, though the three lots take longer than it.
            self.assertIn(b"No input for too long; disconnected.", live.read_to_close(stray))
            seen.wait_for(b"That's the auction, folks!", timeout=60)
            seen.wait_for(b"No input for too long; disconnected.")
            done = seen.data.find(b"That's the auction, folks!")
            self.assertLess(done, seen.data.find(b"You will be disconnected in"))
            self.assertEqual(seen.data.count(b"Now on the block:"), 3)
            server.wait_console(r"closing watcher@127\.0\.0\.1: idle for 6 seconds")
            op.close()
        finally:
            server.stop()

    def test_command_line_and_sighup(self):
        help_text = subprocess.run([live.WGSERVER, "--help"], capture_output=True, text=True, check=True).stdout
        self.assertEqual(subprocess.run([live.WGSERVER, "-h"], capture_output=True, text=True).stdout, help_text)
        for option in ("--dir", "--telnet-port", "--idle-timeout", "--web-port", "--demo", "--script", "--version"):
            self.assertRegex(help_text, r"\n  (-h, )?%s\b" % re.escape(option))
        self.assertTrue(all(len(line) <= 79 for line in help_text.splitlines()), help_text)
        self.assertRegex(subprocess.run([live.WGSERVER, "--version"], capture_output=True, text=True).stdout,
                         r"^wgserver \d+\.\d+")
        # SIGHUP stops the server as SIGTERM does: a goodbye, a console line, status 0.
        server = live.Server(live.make_data_dir())
        user = live.raw_connect(server.port)
        live.read_until(user, b"User id: ")
        self.assertEqual(server.stop(signal.SIGHUP), 0)
        self.assertIn(b"The server is shutting down. Goodbye!", live.read_to_close(user))
        self.assertIn("stopping on SIGHUP", server.console_text())
        user.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)

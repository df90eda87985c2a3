#!/usr/bin/python3
"""Accounts on a running server, end to end over telnet: one server per
data directory; changes made with `wgserver user` reach the users who are on,
and a users file spoiled by hand is kept out; the operators' commands and
their refusals; the registration limit per address; old accounts whose ids
break the rule."""
import re
import socket
import subprocess
import time
import unittest

import live_harness as live


def connect_from(port, source):
    """A plain TCP client from a loopback address of its own (127.0.0.0/8)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(live.TIMEOUT)
    s.connect(("127.0.0.1", port))
    return s


def add_user(data, user, password, *flags):
    """`wgserver user add` with the password on standard input."""
    done = subprocess.run([live.WGSERVER, "user", "--dir", str(data), "add", user, *flags],
                          input=password + "\n", capture_output=True, text=True, timeout=live.TIMEOUT)
    assert done.returncode == 0, done.stderr
    return done


class OneServerPerDirectory(unittest.TestCase):
    def test_a_second_server_is_refused_and_user_commands_still_work(self):
        data = live.make_data_dir()
        server = live.Server(data)
        self.addCleanup(server.stop)
        second = subprocess.run([live.WGSERVER, "--dir", str(data), "--telnet-port", "0", "--no-web"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=live.TIMEOUT)
        self.assertEqual(second.returncode, 2, second.stderr)
        self.assertIn("another wgserver (pid %d) is serving %s" % (server.proc.pid, data), second.stderr)
        self.assertNotIn("listening on", second.stderr)
        # The account tools are no server: they work beside it.
        add_user(data, "beside", "beside-pass-1")
        listed = subprocess.run([live.WGSERVER, "user", "--dir", str(data), "list"], capture_output=True,
                                text=True, timeout=live.TIMEOUT)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("beside", listed.stdout)
        # Once the first has stopped, the directory is free again.
        self.assertEqual(server.stop(), 0)
        again = live.Server(data)
        self.assertEqual(again.stop(), 0)


def on(server, user, password, chat=True):
    """A telnet user logged on, in the teleconference unless chat is False."""
    t = server.telnet()
    t.logon(user, password)
    t.expect("Choice: ")
    if chat:
        t.line("t")
        t.expect(r"You are (alone )?in main")
    return t


def wait_for_file(path, pattern):
    """Until the file's text matches pattern."""
    deadline = time.monotonic() + live.TIMEOUT
    while not re.search(pattern, path.read_text()):
        assert time.monotonic() < deadline, "no %r in %s:\n%s" % (pattern, path, path.read_text())
        time.sleep(0.05)


def user_command(data, *args, password=None):
    done = subprocess.run([live.WGSERVER, "user", "--dir", str(data), *args], capture_output=True, text=True,
                          input=None if password is None else password + "\n", timeout=live.TIMEOUT)
    assert done.returncode == 0, done.stderr
    return done


class ChangesWhileOn(unittest.TestCase):
    def setUp(self):
        self.data = live.make_data_dir({"CALLSEC": "1"}, ["7,100,Sysop,Brass ship's bell"])
        for user, flags in (("Oper", ["--operator"]), ("Dora", ["--operator"]), ("Remy", [])):
            add_user(self.data, user, user.lower() + "-pass-1", *flags)
        self.server = live.Server(self.data, "--logon-delay", "0")
        self.addCleanup(self.server.stop)
        self.server.wait_hooked()

    def in_room(self, user):
        t = on(self.server, user, user.lower() + "-pass-1")
        self.addCleanup(t.close)
        t.line("/join auction")
        t.expect(r"You are (alone )?in auction")
        return t

    def test_rights_taken_and_given_and_a_removed_user_gone(self):
        remy = self.in_room("Remy")
        dora = self.in_room("Dora")
        user_command(self.data, "deop", "Dora")
        self.server.wait_console(r'the rights of "Dora" changed in the user file \(operator no, auction access yes\); '
                                 r'in effect from the next line typed')
        # No operator now: the auction takes AUCTION START as talk, and /kick is refused.
        dora.line("AUCTION START")
        remy.expect(r"Dora: AUCTION START\r\n")
        dora.line("/kick Remy")
        dora.expect(r"Only operators may use /kick\.")
        self.assertNotIn("The Gavelry auction is OPEN", remy.transcript())

        user_command(self.data, "op", "Dora")
        self.server.wait_console(r'the rights of "Dora" changed in the user file \(operator yes')
        dora.line("AUCTION START")
        remy.expect("The Gavelry auction is OPEN!")

        user_command(self.data, "remove", "Remy")
        remy.expect(r"\*\*\* Your account has been removed from this server; goodbye\.\r\n")
        remy.child.expect(live.pexpect.EOF)
        self.server.wait_console(r'"Remy" was removed from the user file; logged off')
        dora.line("/who")
        dora.expect(r"1 user on:")
        self.assertNotIn("Remy", dora.expect(r"ADDRESS\r\n.*\r\n").group(0))

    def test_a_spoiled_users_file_is_kept_out(self):
        remy = self.in_room("Remy")
        users = self.data / "users.txt"
        good = users.read_text()
        cases = [
            ("a garbage line", good + "this is no account\n", r"users\.txt:\d+: expected 5 fields"),
            ("a write cut short", good[: good.index("Remy:") + 30], r"the last line has no line end"),
            ("nothing left", "", r"the file is empty now"),
        ]
        for name, text, said in cases:
            users.write_text(text)
            self.server.wait_console(said + r".*; keeping the last good copy of the accounts")
            # Nothing of it applied: Remy is still on and may still log on again.
            remy.line("still here")
            late = on(self.server, "Oper", "oper-pass-1")
            late.line("/who")
            late.expect(r"Remy +auction")
            late.close()
        users.write_text(good)
        self.server.wait_console(r"the user file reads again")
        self.assertIsNone(self.server.proc.poll())


class OperatorCommands(unittest.TestCase):
    def test_operator_commands_and_their_refusals(self):
        data = live.make_data_dir()
        for user, flags in (("Oper", ["--operator"]), ("Olga", ["--operator"]), ("Ursula", []), ("Victor", [])):
            add_user(data, user, user.lower() + "-pass-1", *flags)
        server = live.Server(data, "--logon-delay", "0")
        self.addCleanup(server.stop)
        oper = on(server, "Oper", "oper-pass-1")
        ursula = on(server, "Ursula", "ursula-pass-1")
        victor = on(server, "Victor", "victor-pass-1", chat=False)
        for t in (oper, ursula, victor):
            self.addCleanup(t.close)

        # Refused to users without operator rights, with one line, and nothing happens.
        for line in ("/kick Victor", "/ban Victor 5", "/announce hello", "/shutdown 0"):
            ursula.line(line)
            ursula.expect(r"Only operators may use /%s\.\r\n" % line.split()[0][1:])
            server.wait_console(r'refused %s from "Ursula": no operator rights' % re.escape(line.split()[0]))
        ursula.line("/who")
        ursula.expect(r"In main: Oper Ursula\r\n")        # everyone's own /who: the channel

        oper.line("/who")
        oper.expect(r"3 users on:\r\n")
        listing = oper.expect(r"USER ID.*\r\n(.*\r\n){3}").group(0)
        self.assertRegex(listing, r"Oper +main +\d{4}-\d\d-\d\d \d\d:\d\d +telnet +127\.0\.0\.1 +\(operator\)")
        self.assertRegex(listing, r"Ursula +main +.* telnet +127\.0\.0\.1")
        self.assertRegex(listing, r"Victor +menu +.* telnet +127\.0\.0\.1")

        olga = on(server, "Olga", "olga-pass-1", chat=False)
        self.addCleanup(olga.close)
        cases = [
            ("/kick nobody", r'There is no user "nobody"\. Nothing was done\.'),
            ("/ban nobody 5", r'There is no user "nobody"\. Nothing was done\.'),
            ("/kick Oper", r"You cannot /kick yourself\. Nothing was done\."),
            ("/ban oper 5", r"You cannot /ban yourself\. Nothing was done\."),
            ("/kick olga", r"Olga is an operator; take the rights away first"),
            ("/ban Olga 5", r"Olga is an operator; take the rights away first"),
            ("/kick", r"Usage: /kick USER \[reason\]"),
            ("/ban Victor", r"Usage: /ban USER MINUTES \[reason\]"),
            ("/ban Victor soon", r"Usage: /ban USER MINUTES \[reason\]"),
            ("/announce", r"Usage: /announce TEXT"),
            ("/shutdown later", r"Usage: /shutdown MINUTES"),
        ]
        for line, answer in cases:
            oper.line(line)
            oper.expect(answer)
        olga.line("x")
        olga.expect("Goodbye, Olga.")
        oper.line("/kick Olga")
        oper.expect(r"Olga is not on\. Nothing was done\.")

        oper.line("/announce Coffee break at ten")
        for t in (oper, ursula, victor):
            t.expect(r"\*\*\* From the operators: Coffee break at ten\r\n")
        server.wait_console(r'operator "Oper": /announce Coffee break at ten')

        oper.line("/kick Victor spamming the room")
        victor.expect(r"\*\*\* You have been removed from the server by an operator: spamming the room\r\n")
        victor.child.expect(live.pexpect.EOF)
        oper.expect(r"Victor has been removed from the server\.")
        server.wait_console(r'operator "Oper": /kick Victor: spamming the room')

        oper.line("/ban Ursula 60 rude words")
        ursula.expect(r"\*\*\* You are banned from this server until \d{4}-\d\d-\d\d \d\d:\d\d UTC: rude words\r\n")
        ursula.child.expect(live.pexpect.EOF)
        oper.expect(r"Ursula is banned until .* UTC\.")
        server.wait_console(r'operator "Oper": /ban Ursula for 60 minutes, until .*: rude words')
        # The file follows the change made in memory, written off the event loop.
        wait_for_file(data / "users.txt", r"(?m)^Ursula:.*:ban\.by=Oper;ban\.reason=rude%20words;ban\.until=\d+$")
        again = server.telnet()
        self.addCleanup(again.close)
        again.logon("Ursula", "ursula-pass-1")
        again.expect(r"You are banned until .* UTC: rude words\.\r\n")
        again.expect("User id: ")

        # The announced shutdown: told to everyone, called off, then made at once.
        oper.line("/shutdown 5")
        oper.expect(r"\*\*\* The server will shut down in 5 minutes\.")
        oper.line("/shutdown cancel")
        oper.expect(r"\*\*\* The shutdown is off; the server stays up\.")
        oper.line("/shutdown 0")
        oper.expect(r"\*\*\* The server is shutting down now\.")
        self.assertEqual(server.proc.wait(timeout=live.TIMEOUT), 0)
        server.wait_console(r'operator "Oper": /shutdown 0')
        server.wait_console(r"stopping /shutdown by an operator")

        # The ban outlives the restart.
        restarted = live.Server(data, "--logon-delay", "0")
        self.addCleanup(restarted.stop)
        late = restarted.telnet()
        self.addCleanup(late.close)
        late.logon("Ursula", "ursula-pass-1")
        late.expect(r"You are banned until .* UTC: rude words\.")


class Registration(unittest.TestCase):
    def test_new_accounts_per_address_are_limited(self):
        data = live.make_data_dir()
        server = live.Server(data, "--registrations-per-hour", "2", "--logon-delay", "0")
        self.addCleanup(server.stop)
        for user in ("first", "second"):
            t = server.telnet()
            t.register(user, user + "-pass-1")
            t.close()
        third = server.telnet()
        self.addCleanup(third.close)
        third.expect("User id: ")
        third.line("new")
        third.expect(r"Too many new accounts from your address; please try again later\.\r\n")
        third.expect("User id: ")
        server.wait_console(r"registration refused from 127\.0\.0\.1: Too many new accounts")
        wait_for_file(data / "users.txt", r"(?m)^second:")
        self.assertNotIn("third", (data / "users.txt").read_text())
        # The account already made still logs on, and another address may register.
        third.line("first")
        third.expect("Password: ")
        third.line("first-pass-1")
        third.expect("Hello, first.")
        other = connect_from(server.port, "127.0.0.3")
        self.addCleanup(other.close)
        live.read_until(other, b"User id: ")
        other.sendall(b"new\r\n")
        live.read_until(other, b"Choose a user id")

    def test_staff_and_demo_names_cannot_be_registered(self):
        data = live.make_data_dir()
        server = live.Server(data, "--logon-delay", "0")
        self.addCleanup(server.stop)
        t = server.telnet()
        self.addCleanup(t.close)
        t.expect("User id: ")
        t.line("new")
        for name in ("SYSOP", "house", "Bidder_Ann"):
            t.expect("Choose a user id")
            t.line(name)
            t.expect(r"That user id is reserved for the staff; please choose another\.")
        t.expect("Choose a user id")
        t.line("Housekeeper")
        t.expect("Choose a password")

    def test_an_id_that_would_forge_the_sales_log_is_kept_out_until_renamed(self):
        data = live.make_data_dir()
        add_user(data, "placeholder", "old-style-pass")
        users = data / "users.txt"
        forged = 'x","999","$1","forged'
        # Written by hand, or by an older tool that took any printable id.
        users.write_text(users.read_text().replace("placeholder:", forged + ":"))
        checked = subprocess.run([live.WGSERVER, "check", "--dir", str(data)], capture_output=True, text=True,
                                 timeout=live.TIMEOUT)
        self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
        self.assertRegex(checked.stdout, r'(?m)^users\.txt:3: user id "%s": .*wgserver user rename' % re.escape(forged))
        server = live.Server(data, "--logon-delay", "0")
        self.addCleanup(server.stop)
        server.wait_console(r'warning: .*users\.txt:3: user id "%s": .*cannot log on' % re.escape(forged))
        t = server.telnet()
        self.addCleanup(t.close)
        t.logon(forged, "old-style-pass")
        t.expect(r"This user id cannot log on until an operator renames it")
        t.expect("User id: ")
        server.wait_console(r'refused log-on of "%s"' % re.escape(forged))
        renamed = subprocess.run([live.WGSERVER, "user", "--dir", str(data), "rename", forged, "Xavier"],
                                 capture_output=True, text=True, timeout=live.TIMEOUT)
        self.assertEqual(renamed.returncode, 0, renamed.stderr)
        server.wait_console(r'accounts: "%s" was removed from the user file' % re.escape(forged))
        t.line("xavier")
        t.expect("Password: ")
        t.line("old-style-pass")
        t.expect(r"Hello, Xavier\.")

if __name__ == "__main__":
    unittest.main()

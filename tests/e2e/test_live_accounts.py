#!/usr/bin/python3
"""Accounts on a running server, end to end over telnet: one server per
data directory; the registration limit per address; old accounts whose ids
break the rule."""
import re
import socket
import subprocess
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
        users = (data / "users.txt").read_text()
        self.assertRegex(users, r"(?m)^second:")
        self.assertNotIn("third", users)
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

    def test_old_ids_that_break_the_rule_still_log_on_with_one_warning(self):
        data = live.make_data_dir()
        add_user(data, "placeholder", "old-style-pass")
        users = data / "users.txt"
        # Written by hand, or by an older server that took any printable id.
        users.write_text(users.read_text().replace("placeholder:", 'Bob,"x":'))
        server = live.Server(data, "--logon-delay", "0")
        self.addCleanup(server.stop)
        server.wait_console(r'warning: .*users\.txt: the user id "Bob,"x"" breaks the rule for new ids')
        t = server.telnet()
        self.addCleanup(t.close)
        t.logon('Bob,"x"', "old-style-pass")
        t.expect(r'Hello, Bob,"x"\.')
        self.assertEqual(len(re.findall("breaks the rule", server.console_text())), 1)


if __name__ == "__main__":
    unittest.main()

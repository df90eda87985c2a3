#!/usr/bin/python3
"""Live mode end to end over telnet: two users register, the operator logs on
with the password the server made for it, they talk in the teleconference, the
operator runs an auction, and the winner finds the sale in the sales log and
the award in the menu's mail; SIGTERM says goodbye to everyone."""
import re
import sys
import unittest

import pexpect

import live_harness as live

ITEM = "7,100,Sysop,Brass ship's bell"
PASSWORDS = {"alice": "alice-secret-1", "bob": "bob-secret-22"}
OPERATOR_NEW = "op-chosen-pass-3"


class LiveAuction(unittest.TestCase):
    def test_auction_from_logon_to_mail(self):
        data = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "1", "ADVFREQ": "1"}, [ITEM])
        server = live.Server(data, "--logon-delay", "100")
        clients = []
        try:
            first_password = server.first_operator_password()
            server.wait_hooked()

            alice, bob, op, stranger = (server.telnet() for _ in range(4))
            clients += [alice, bob, op, stranger]
            alice.register("alice", PASSWORDS["alice"])
            bob.register("bob", PASSWORDS["bob"])
            # Every log-on goes through the modules' log-on routines: with
            # ADVFREQ 1 each one is shown an advertisement.
            for user in (alice, bob):
                self.assertRegex(user.transcript(), r"Going, going|The gavel is waiting")

            # A wrong password and an unknown user get the same answer.
            for user_id, password in (("alice", "not-her-password"), ("nobody", "whatever-1")):
                stranger.logon(user_id, password)
                stranger.expect("Wrong user id or password.")
            server.wait_console(r'failed log-on as "nobody" from 127\.0\.0\.1')

            # The operator made at first start must choose a password of its own.
            op.logon("Sysop", first_password)
            op.expect("You need a new password")
            op.expect("New password")
            op.line(OPERATOR_NEW)
            op.expect("same password again")
            op.line(OPERATOR_NEW)
            op.expect("Password changed.")
            op.expect("Choice: ")

            for user in (alice, bob, op):
                user.line("t")
                user.expect(r"You are (alone )?in main")
            alice.line("hello from alice")
            bob.expect("alice: hello from alice")
            op.expect("alice: hello from alice")

            for user, name in ((alice, "alice"), (bob, "bob"), (op, "Sysop")):
                user.line("/join auction")
                user.expect(r"You are (alone )?in auction")
            bob.line("/who")
            bob.expect(r"In auction: (\S+ ){2}\S+\r\n")
            self.assertEqual(sorted(bob.child.match.group(0).split()[2:]), ["Sysop", "alice", "bob"])
            # Commands the auction does not know reach the teleconference.
            alice.line("/channels")
            alice.expect(r"auction +3 users")

            op.line("AUCTION START")
            for user in (alice, bob, op):
                user.expect("The Gavelry auction is OPEN!")
                user.expect("Brass ship's bell")
                user.expect("Bidding opens at 100")
            # Too high for the auction: the reason alone, not its usage line.
            alice.line("/bid 99999")
            alice.expect(r"The highest bid the auction takes is 32767\.")
            self.assertNotIn("To bid, type", alice.transcript())
            alice.line("/bid 150")
            bob.expect(r"New bid! alice bids 150\.")
            bob.line("/bid 200")
            alice.expect(r"New bid! bob bids 200\.")
            for user in (alice, bob, op):
                user.child.expect(r"SOLD! To bob:", timeout=30)
            bob.expect("You have new mail: Auction Award")

            sales = (data / "gavrySALES.csv").read_bytes().decode("latin-1")
            self.assertRegex(sales, r'^\d{4}-\d\d-\d\d,\d\d:\d\d,"bob","7","\$200","Brass ship\'s bell"\r\n$')

            bob.line("/leave")
            alice.expect(r"\*\*\* bob has left auction\.")
            bob.expect("Choice: ")
            bob.line("m")
            bob.expect(r"1  .*Auction Award\r\n")
            bob.expect("Mail: ")
            bob.line("1")
            bob.expect("Subject: Auction Award")
            bob.expect(r"Lot 7 has been sold")
            bob.expect("Winning bid: 200")
            bob.expect("Mail: ")
            bob.line("")
            bob.expect("Choice: ")

            status = server.stop()
            for user in (alice, bob, op):
                user.expect("The server is shutting down. Goodbye!")
                user.child.expect(pexpect.EOF)
            self.assertEqual(status, 0)
            server.wait_console("stopping on SIGTERM")

            # No password in clear anywhere: not echoed, not on the console,
            # not in the user file.
            secrets = list(PASSWORDS.values()) + [OPERATOR_NEW, first_password]
            for text in [c.transcript() for c in clients] + [server.console_text(),
                                                              (data / "users.txt").read_text()]:
                for secret in secrets:
                    self.assertNotIn(secret, text)
        finally:
            for c in clients:
                c.close()
            server.stop()


if __name__ == "__main__":
    sys.exit(unittest.main())

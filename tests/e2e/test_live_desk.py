#!/usr/bin/python3
"""The auctioneer's desk over telnet, with --absentee-bids: a bidder leaves a
maximum and goes; the house bids for her against a live bidder; the operator
stops the clock (bids wait) and starts it again; she wins the lot while away,
and the sales log has it at the price the house reached."""
import sys
import unittest

import live_harness as live

ITEM = "7,100,Sysop,Brass ship's bell"
OPERATOR_NEW = "op-chosen-pass-3"


class LiveDesk(unittest.TestCase):
    def test_absentee_maximum_wins_across_a_pause(self):
        data = live.make_data_dir({"CALLSEC": "2", "COOLDWN": "1", "ADVERTS": "no"}, [ITEM])
        server = live.Server(data, "--logon-delay", "100", "--absentee-bids")
        clients = []
        try:
            first_password = server.first_operator_password()
            server.wait_hooked()
            alice, bob, op = (server.telnet() for _ in range(3))
            clients += [alice, bob, op]
            alice.register("alice", "alice-secret-1")
            bob.register("bob", "bob-secret-22")
            op.first_operator_logon("Sysop", first_password, OPERATOR_NEW)
            for user in (alice, bob, op):
                user.join_auction()

            alice.line("/max 7 300")
            alice.expect("the house bids for you up to 300 on lot 7")
            bob.line("/max")
            bob.expect("No maxima are left with the auctioneer.")
            bob.line("/pause")
            bob.expect("for operators only")
            alice.close()

            op.line("AUCTION START")
            bob.expect("Bidding opens at 100")
            bob.expect(r"New bid! 100 for an absentee bidder\.")
            op.line("/pause")
            bob.expect("the sale is paused")
            bob.line("/bid 150")
            bob.expect("Hold that bid: the sale is paused.")
            op.line("/resume")
            bob.expect("the sale resumes!")
            bob.line("/bid 150")
            bob.expect(r"New bid! bob bids 150\.")
            bob.expect(r"New bid! 151 for an absentee bidder\.")
            op.line("/max")
            op.expect(r"7 Brass ship's bell +max 300, alice")
            bob.child.expect(r"SOLD! To alice:", timeout=40)
            bob.expect("Hammer down at 151")

            sales = (data / "gavrySALES.csv").read_bytes().decode("latin-1")
            self.assertRegex(sales, r'^\d{4}-\d\d-\d\d,\d\d:\d\d,"alice","7","\$151","Brass ship\'s bell"\r\n$')
            self.assertEqual(server.stop(), 0)
        finally:
            for c in clients:
                c.close()
            server.stop()


if __name__ == "__main__":
    sys.exit(unittest.main())

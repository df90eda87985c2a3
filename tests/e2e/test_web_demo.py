"""The demo: `wgserver --demo` fills the auction room with simulated bidders,
the house opens the auction by itself when the room is quiet, the bidders
bid through the room's own input, and lots are sold to them."""
import pathlib
import re
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402

BIDDERS = ["Bidder_Ann", "Bidder_Bob", "Bidder_Cleo", "Bidder_Dev"]
# Cheap lots: the bidders' budgets run out soon and the lots sell.
ITEMS = ["101,10,Sysop,Tin whistle", "102,5,Sysop,Glass marble", "103,20,Sysop,Wooden yo-yo"]


class Demo(unittest.TestCase):
    def test_bidders_bid_and_buy_in_a_room_the_house_opened(self):
        data = lh.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        server = lh.Server(data, "--web-port", "0", "--demo", "--demo-seed", "7", "--demo-start-every", "5")
        self.addCleanup(server.stop)
        line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
        port = int(re.search(r":(\d+) \(web\)", line).group(1))
        server.wait_console(r"demo: 4 simulated bidders in the auction room, seed 7")
        server.wait_console(r"web page: http://127\.0\.0\.1:%d/" % port)
        server.wait_console(r"telnet: telnet 127\.0\.0\.1 %d" % server.port)

        # A telnet user watches the room; the auction opens with nobody asking.
        watcher = server.telnet()
        self.addCleanup(watcher.close)
        watcher.register("Watcher", "watching-pass-1")
        watcher.line("T")
        watcher.line("/join auction")
        found = watcher.expect(r"You are in auction with ([^\r\n]*)\.")
        for name in BIDDERS + ["House"]:
            self.assertIn(name, found.group(1))
        watcher.expect(r"The Gavelry auction is OPEN!")

        bids, sold, passed = [], None, 0
        while sold is None:
            which = watcher.child.expect([r"New bid! (\S+) bids (\d+)", r"SOLD! To (\S+):", r"Passed!"])
            m = watcher.child.match
            if which == 0:
                bids.append((m.group(1), int(m.group(2))))
            elif which == 1:
                sold = m.group(1)
            else:
                passed += 1
                self.assertLess(passed, len(ITEMS), "every lot passed without a bid")
        self.assertTrue(bids, "no bid before the sale")
        self.assertIn(sold, BIDDERS)
        self.assertEqual(sold, bids[-1][0])
        for (who, amount), (next_who, next_amount) in zip(bids, bids[1:]):
            self.assertIn(who, BIDDERS)
            self.assertGreater(next_amount, amount)
            self.assertNotEqual(who, next_who, "a bidder outbid itself")

    def test_the_house_reloads_the_catalogue_once_every_lot_is_gone(self):
        data = lh.make_data_dir({"CALLSEC": "1", "COOLDWN": "1"}, items=["101,10,Sysop,Tin whistle"])
        server = lh.Server(data, "--web-port", "0", "--demo", "--demo-seed", "7", "--demo-start-every", "5")
        self.addCleanup(server.stop)
        server.wait_console(r"demo: 4 simulated bidders in the auction room, seed 7")
        watcher = server.telnet()
        self.addCleanup(watcher.close)
        watcher.register("Watcher", "watching-pass-1")
        watcher.line("T")
        watcher.line("/join auction")
        watcher.expect(r"Now on the block:\r\n>> Tin whistle")
        watcher.expect(r"SOLD! To (\S+):")
        watcher.expect(r"That's the auction, folks!")
        # Sold out: without a reload the next auction would have nothing to offer.
        watcher.expect(r"The Gavelry auction is OPEN!")
        watcher.expect(r"Now on the block:\r\n>> Tin whistle")

    def test_a_kicked_bidder_comes_back(self):
        data = lh.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        subprocess.run([lh.WGSERVER, "user", "add", "Oper", "--operator", "--dir", str(data)],
                       input="oper-pass-123\n", text=True, check=True, capture_output=True)
        server = lh.Server(data, "--web-port", "0", "--demo", "--demo-seed", "7", "--demo-start-every", "5")
        self.addCleanup(server.stop)
        server.wait_console(r"demo: 4 simulated bidders in the auction room, seed 7")
        op = server.telnet()
        self.addCleanup(op.close)
        op.logon("Oper", "oper-pass-123")
        op.expect("Choice: ")
        op.line("T")
        op.line("/join auction")
        op.expect(r"You are in auction with")
        op.line("/kick Bidder_Ann too keen")
        op.expect(r"\*\*\* Bidder_Ann has left auction\.")
        op.expect(r"\*\*\* Bidder_Ann has joined auction\.")
        server.wait_console(r"demo: Bidder_Ann is back in the auction room")


if __name__ == "__main__":
    unittest.main()

"""The page in headless Chromium against a live wgserver: log on, start the
auction, chat with a telnet user, bid, see the bid announced to both, reload
with the session token, a phone-sized layout, log off; arrive in the middle
of a lot and find it on the card; bid with one click, be outbid by a telnet
user, win, and read the award on the page and then in the menu; take over
from telnet and follow operator rights changed on the server. axe-core
checks the logged-on page; the keyboard reaches the bids and the mail."""
import json
import mailbox
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402

BROWSER_DIR = lh.SOURCE_DIR / "tests" / "browser"
SCRIPT = BROWSER_DIR / "auction_room.mjs"
BIDDING_SCRIPT = BROWSER_DIR / "live_bidding.mjs"
DESK_SCRIPT = BROWSER_DIR / "operator_desk.mjs"
# The whole browser run: every step inside it waits at most 30 seconds.
BROWSER_TIMEOUT = 240


def find_chromium():
    return os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def ensure_playwright():
    """npm ci from the lock file when a package of it is missing."""
    modules = BROWSER_DIR / "node_modules"
    if all((modules / name / "package.json").exists() for name in ("playwright-core", "axe-core")):
        return
    npm = shutil.which("npm")
    assert npm, "npm is needed to install playwright-core (apt-get install npm)"
    done = subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=BROWSER_DIR, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, "npm ci in %s failed:\n%s%s" % (BROWSER_DIR, done.stdout, done.stderr)


def add_user(data, user, password, *flags):
    done = subprocess.run([lh.WGSERVER, "user", "--dir", str(data), "add", user, *flags],
                          input=password + "\n", capture_output=True, text=True, timeout=lh.TIMEOUT)
    assert done.returncode == 0, done.stderr


class BrowserTest(unittest.TestCase):
    def setUp(self):
        chromium = find_chromium()
        self.assertTrue(chromium, "Chromium is missing: apt-get install chromium, or set CHROMIUM to its path")
        self.assertTrue(shutil.which("node"), "node is missing: apt-get install nodejs")
        ensure_playwright()
        self.env = dict(os.environ, CHROMIUM=chromium)

    def test_browser_user_bids_and_telnet_user_sees_it(self):
        data = lh.make_data_dir({"CALLSEC": "2"})
        add_user(data, "Ann", "browser-pass-1", "--operator")
        add_user(data, "Bob", "telnet-pass-22")
        server = lh.Server(data, "--web-port", "0")
        self.addCleanup(server.stop)
        line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
        web_port = int(re.search(r":(\d+) \(web\)", line).group(1))
        server.wait_hooked()

        bob = server.telnet()
        self.addCleanup(bob.close)
        bob.logon("Bob", "telnet-pass-22")
        bob.expect("Choice: ")
        bob.line("T")
        bob.expect("You are in the Teleconference")
        bob.line("/join auction")
        bob.expect("You are (alone )?in auction")

        shots = os.environ.get("GAVELRY_SCREENSHOTS")
        args = ["node", str(SCRIPT), "--url", "http://127.0.0.1:%d/" % web_port, "--user", "Ann",
                "--password", "browser-pass-1", "--bid", "500", "--peer", "Bob",
                "--peer-line", "hi from telnet", "--say", "hello from the browser"]
        if shots:
            args += ["--screenshots", shots]
        browser = subprocess.Popen(args, cwd=BROWSER_DIR, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: browser.poll() is None and browser.kill())

        try:
            bob.expect("Ann: hello from the browser")
            bob.line("hi from telnet")
            bob.expect(r"New bid! Ann bids 500")
        finally:
            try:
                out, err = browser.communicate(timeout=BROWSER_TIMEOUT)
            except subprocess.TimeoutExpired:
                browser.kill()
                out, err = browser.communicate()
                self.fail("the browser run did not finish in %d s:\n%s" % (BROWSER_TIMEOUT, err))
        lines = [l for l in out.splitlines() if l.startswith("{")]
        self.assertTrue(lines, "no result from the browser run:\n%s\n%s" % (out, err))
        result = json.loads(lines[-1])
        self.assertTrue(result.get("ok"), "browser run failed: %s\n%s" % (result.get("error"), err))
        self.assertEqual(browser.returncode, 0, err)
        # The browser's session ended with its log-off; the console says so.
        server.wait_console(r"web log-off: Ann@127\.0\.0\.1")
        # A newcomer registered from the page at the end of the run.
        server.wait_console(r'registered new user "Newcomer" from 127\.0\.0\.1')
        self.assertEqual(server.stop(), 0, server.console_text())

    def run_browser(self, *args, ready=None, script=BIDDING_SCRIPT):
        """Runs the live-bidding script (or `script`); `ready` (optional) is
        called with the running process. Returns its result object."""
        shots = os.environ.get("GAVELRY_SCREENSHOTS")
        command = ["node", str(script), *args] + (["--screenshots", shots] if shots else [])
        browser = subprocess.Popen(command, cwd=BROWSER_DIR, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: browser.poll() is None and browser.kill())
        try:
            if ready:
                ready()
        finally:
            try:
                out, err = browser.communicate(timeout=BROWSER_TIMEOUT)
            except subprocess.TimeoutExpired:
                browser.kill()
                out, err = browser.communicate()
                self.fail("the browser run did not finish in %d s:\n%s" % (BROWSER_TIMEOUT, err))
        lines = [l for l in out.splitlines() if l.startswith("{")]
        self.assertTrue(lines, "no result from the browser run:\n%s\n%s" % (out, err))
        result = json.loads(lines[-1])
        self.assertTrue(result.get("ok"), "browser run failed: %s\n%s" % (result.get("error"), err))
        return result

    def start_room(self, options, peer_flags=(), more_lots=0, extra_lots=(), more_users=(), server_args=()):
        # Bob is the lot's contact too: the award names him as its sender.
        lots = ["101,20,Bob,Brass telescope"] + ["%d,5,Bob,Box of odds and ends number %d, sold as seen" % (102 + i, i)
                                                 for i in range(more_lots)] + list(extra_lots)
        data = lh.make_data_dir(options, items=lots)
        add_user(data, "Carol", "browser-pass-3")
        add_user(data, "Bob", "telnet-pass-22", "--operator", *peer_flags)
        for name, password in more_users:
            add_user(data, name, password)
        server = lh.Server(data, "--web-port", "0", *server_args)
        self.addCleanup(server.stop)
        line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
        web_port = int(re.search(r":(\d+) \(web\)", line).group(1))
        server.wait_hooked()
        bob = server.telnet()
        self.addCleanup(bob.close)
        bob.logon("Bob", "telnet-pass-22")
        bob.expect("Choice: ")
        bob.line("T")
        bob.expect("You are in the Teleconference")
        bob.line("/join auction")
        bob.expect("You are (alone )?in auction")
        page_args = ["--url", "http://127.0.0.1:%d/" % web_port, "--user", "Carol", "--password", "browser-pass-3",
                     "--lot", "Brass telescope", "--peer", "Bob"]
        return data, server, bob, page_args

    def start_auction(self, bob):
        """AUCTION START once the start-up's short cool-down is over."""
        for _ in range(40):
            bob.line("AUCTION START")
            if bob.child.expect(["Now on the block", "only just closed"]) == 0:
                return
            time.sleep(0.5)
        self.fail("the auction did not start")

    def test_arriving_mid_lot_the_card_is_filled_at_once(self):
        # A catalogue longer than the side panel.
        data, server, bob, page_args = self.start_room({"CALLSEC": "3"}, more_lots=20)
        self.start_auction(bob)
        bob.line("/bid 25")
        bob.expect(r"New bid! Bob bids 25")
        bob.line("before you came")
        self.run_browser("arrive", *page_args)
        self.assertEqual(server.stop(), 0, server.console_text())

    def test_page_takes_over_from_telnet_and_follows_rights_changed_on_the_server(self):
        data, server, bob, page_args = self.start_room({})
        carol = server.telnet()
        self.addCleanup(carol.close)
        carol.logon("Carol", "browser-pass-3")
        carol.expect("Choice: ")
        self.run_browser("rights", *page_args, "--wgserver", lh.WGSERVER, "--dir", str(data))
        # The telnet side was told why, and its connection closed.
        carol.expect("You logged on again on the page")
        carol.child.expect(lh.pexpect.EOF)
        server.wait_console(r"web: Carol@127\.0\.0\.1 takes over from telnet")
        self.assertEqual(server.stop(), 0, server.console_text())

    def test_operators_desk_follows_the_rights_and_runs_a_sale(self):
        # The second lot's name would be a formula in a spreadsheet: the CSV must keep it text.
        data, server, bob, page_args = self.start_room(
            {"CALLSEC": "2", "COOLDWN": "1"}, extra_lots=["102,5,Bob,=1+2 crate of odds", "103,5,Bob,Chipped vase"],
            more_users=[("Dave", "telnet-pass-44")], server_args=["--absentee-bids"])
        dave = server.telnet()
        self.addCleanup(dave.close)
        dave.logon("Dave", "telnet-pass-44")
        dave.expect("Choice: ")

        def telnet_side():
            # A maximum left before the sale, for the lot the desk withdraws.
            bob.line("/max 103 50")
            dave.expect("removed from the server by an operator: testing the desk")
            dave.child.expect(lh.pexpect.EOF)
            bob.expect(r"\*\*\* From the operators: The sale begins")
            bob.expect(r"New bid! Carol bids 20")
            bob.line("/bid 25")
            # The desk retracts Bob's bid: Carol's stands again and wins.
            bob.expect(r"SOLD! To Carol")

        result = self.run_browser(*page_args, "--guest", "Dave", "--withdrawn", "Chipped vase", "--wgserver",
                                  lh.WGSERVER, "--dir", str(data), ready=telnet_side, script=DESK_SCRIPT)
        rows = result["csv"].split("\r\n")
        self.assertEqual(rows[0], "date,time,buyer,lot,price,description")
        self.assertEqual(rows[-1], "", "the CSV ends with a line end")
        stamp = r"\d{4}-\d\d-\d\d,\d\d:\d\d,"
        self.assertEqual(len(rows), 5, rows)
        # The retracted bid is nowhere the price.
        self.assertRegex(rows[1], "^" + stamp + r"Carol,101,20,Brass telescope$")
        self.assertRegex(rows[2], "^" + stamp + r",102,passed,'=1\+2 crate of odds$")
        self.assertRegex(rows[3], "^" + stamp + r",103,withdrawn,Chipped vase$")
        server.wait_console(r'operator "Carol": /kick Dave: testing the desk')
        self.assertEqual(server.stop(), 0, server.console_text())

    def test_bidding_outbid_by_telnet_and_winning_on_the_page(self):
        data, server, bob, page_args = self.start_room({"CALLSEC": "2", "COOLDWN": "1"})

        def telnet_side():
            bob.expect(r"\*\*\* Carol has joined auction")
            self.start_auction(bob)
            bob.expect(r"New bid! Carol bids 20")
            bob.expect("Carol: my 20 stands")
            bob.line("/bid 30")
            bob.expect(r"New bid! Carol bids 31")
            bob.expect(r"SOLD! To Carol")

        result = self.run_browser("win", *page_args, ready=telnet_side)
        # Read on the page is read in the Maildir, for every reader.
        box = mailbox.Maildir(str(data / "mail" / "Carol"), factory=None, create=False)
        keys = list(box.keys())
        self.assertEqual(len(keys), 1)
        self.assertTrue(keys[0].startswith(result["mail"]), (keys, result["mail"]))
        message = box.get_message(keys[0])
        self.assertEqual(message.get_subdir(), "cur")
        self.assertIn("S", message.get_flags())
        self.assertEqual(message["Subject"], "Auction Award")
        # What the page wrote is in the recipients' Maildirs.
        box = mailbox.Maildir(str(data / "mail" / "Bob"), factory=None, create=False)
        found = [box.get_message(k) for k in box.keys()]
        self.assertEqual(sorted(m["Subject"] for m in found), ["Re: Auction Award (Lot 101)", "Thanks for the bidding"])
        for m in found:
            self.assertIn("Carol", m["From"])
        # And the menu shows the award, read.
        server.wait_console(r"web log-off: Carol@127\.0\.0\.1")
        carol = server.telnet()
        self.addCleanup(carol.close)
        carol.logon("Carol", "browser-pass-3")
        carol.expect("Choice: ")
        carol.line("M")
        carol.expect(r"1      .*from Bob: \[Lot 101\] Auction Award")
        carol.line("1")
        carol.expect("Brass telescope")
        self.assertEqual(server.stop(), 0, server.console_text())


if __name__ == "__main__":
    unittest.main()

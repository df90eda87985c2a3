"""The page in headless Chromium against a live wgserver: log on, start the
auction, chat with a telnet user, bid, see the bid announced to both, reload
with the session token, a phone-sized layout, log off."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402

BROWSER_DIR = lh.SOURCE_DIR / "tests" / "browser"
SCRIPT = BROWSER_DIR / "auction_room.mjs"
# The whole browser run: every step inside it waits at most 30 seconds.
BROWSER_TIMEOUT = 240


def find_chromium():
    return os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def ensure_playwright():
    """npm ci from the lock file when node_modules is missing."""
    if (BROWSER_DIR / "node_modules" / "playwright-core" / "package.json").exists():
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


if __name__ == "__main__":
    unittest.main()

"""Absentee maxima and the desk's states on the page, in headless Chromium
against a live wgserver run with --absentee-bids: a bidder leaves, sees and
takes back maxima from the lot card and the lots list, the house's bid shows
as one for an absentee bidder, and the paused and withdrawn lot cards say so;
axe-core clean at 1280 and 390 pixels. Without the setting the page offers
no maximum."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402
import test_web_browser as wb  # noqa: E402
import test_web_frames as wf  # noqa: E402
from test_web_http import web_port  # noqa: E402

ITEMS = ["1,10,Sysop,Walnut writing box", "2,20,Sysop,Copper kettle", "3,5,Sysop,Brass lantern"]


class AbsenteePage(unittest.TestCase):
    def setUp(self):
        chromium = wb.find_chromium()
        self.assertTrue(chromium, "Chromium is missing: apt-get install chromium, or set CHROMIUM to its path")
        self.assertTrue(shutil.which("node"), "node is missing: apt-get install nodejs")
        wb.ensure_playwright()
        self.env = dict(os.environ, CHROMIUM=chromium)

    def test_a_bidder_leaves_a_maximum_on_the_page_and_the_card_shows_it_and_the_pause(self):
        data = lh.make_data_dir({"CALLSEC": "5"}, items=ITEMS)
        wb.add_user(data, "Ann", "operator-pass-1", "--operator")
        wb.add_user(data, "Bob", "bidder-pass-22")
        server = lh.Server(data, "--web-port", "0", "--absentee-bids")
        self.addCleanup(server.stop)
        port = web_port(server)
        server.wait_hooked()
        shots = os.environ.get("GAVELRY_SCREENSHOTS")
        command = ["node", str(wb.BROWSER_DIR / "absentee_page.mjs"), "--url", "http://127.0.0.1:%d/" % port,
                   "--operator", "Ann", "--operator-password", "operator-pass-1", "--bidder", "Bob",
                   "--bidder-password", "bidder-pass-22", "--block", "Walnut writing box",
                   "--later", "Copper kettle"] + (["--screenshots", shots] if shots else [])
        done = subprocess.run(command, cwd=wb.BROWSER_DIR, env=self.env, capture_output=True, text=True,
                              timeout=wb.BROWSER_TIMEOUT)
        lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
        self.assertTrue(lines, "no result from the browser run:\n%s\n%s" % (done.stdout, done.stderr))
        result = json.loads(lines[-1])
        self.assertTrue(result.get("ok"), "browser run failed: %s\n%s" % (result.get("error"), done.stderr))
        self.assertEqual(server.stop(), 0, server.console_text())


    def test_the_welcome_says_whether_maxima_are_taken(self):
        """The page shows its control only when the module takes maxima: by
        the flag, or by the message file's own yes."""
        cases = [({}, [], False), ({}, ["--absentee-bids"], True), ({"ABSENTEE": "yes"}, [], True)]
        for options, flags, expected in cases:
            with self.subTest(options=options, flags=flags):
                data = lh.make_data_dir(dict(options, CALLSEC="1"))
                wf.add_user(data, "Bob")
                server = lh.Server(data, "--web-port", "0", *flags)
                self.addCleanup(server.stop)
                port = web_port(server)

                async def body():
                    async with wf.Page(port) as page:
                        return await page.logon("Bob")
                self.assertIs(wf.run(body())["absentee"], expected)
                self.assertEqual(server.stop(), 0, server.console_text())


if __name__ == "__main__":
    unittest.main()

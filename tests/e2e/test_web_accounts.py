#!/usr/bin/python3
"""Accounts of page users on a running server: an operator's /kick and
/announce reach the page, a kicked page cannot resume its session, a
password changed with `wgserver user passwd` ends the user's page sessions,
and a user removed with `wgserver user remove` cannot resume even at once."""
import asyncio
import re
import subprocess
import unittest

import live_harness as lh
from test_web_frames import PASSWORD, Page, add_user, run


class PageAccounts(unittest.TestCase):
    def setUp(self):
        self.data = lh.make_data_dir()
        add_user(self.data, "Oper", "--operator")
        add_user(self.data, "Penny")
        self.server = lh.Server(self.data, "--web-port", "0", "--logon-delay", "0")
        self.addCleanup(self.server.stop)
        line = self.server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
        self.port = int(re.search(r":(\d+) \(web\)", line).group(1))
        self.server.wait_hooked()

    def operator(self):
        t = self.server.telnet()
        self.addCleanup(t.close)
        t.logon("Oper", PASSWORD)
        t.expect("Choice: ")
        t.line("t")
        t.expect("in main")
        return t

    def test_operator_commands_reach_the_page_and_a_kick_ends_its_token(self):
        oper = self.operator()

        async def body():
            async with Page(self.port) as page:
                token = (await page.logon("Penny"))["token"]
                oper.line("/who")
                oper.expect(r"Penny +auction +\S+ \S+ +page +127\.0\.0\.1")
                oper.line("/announce Lot 7 comes next")
                await page.until("text", r"\*\*\* From the operators: Lot 7 comes next")
                oper.line("/kick Penny no shouting")
                bye = await page.until("bye")
                self.assertIn("removed from the server by an operator: no shouting", bye["text"])
            async with Page(self.port) as page:
                await page.send({"type": "resume", "token": token})
                self.assertFalse((await page.until("refused"))["retry"])
        run(body())
        oper.expect(r"Penny has been removed from the server\.")

    def test_a_password_changed_outside_ends_the_page_sessions(self):
        async def body():
            async with Page(self.port) as page:
                token = (await page.logon("Penny"))["token"]
            done = await asyncio.to_thread(
                subprocess.run, [lh.WGSERVER, "user", "--dir", str(self.data), "passwd", "Penny"],
                input="a-new-pass-1\n", capture_output=True, text=True, timeout=lh.TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            await asyncio.to_thread(self.server.wait_console,
                                    r'the password of "Penny" changed in the user file; 1 page session ended')
            async with Page(self.port) as page:
                await page.send({"type": "resume", "token": token})
                self.assertFalse((await page.until("refused"))["retry"])
        run(body())


    def test_a_removed_user_cannot_resume_a_moment_later(self):
        async def body():
            async with Page(self.port) as page:
                token = (await page.logon("Penny"))["token"]
            done = await asyncio.to_thread(
                subprocess.run, [lh.WGSERVER, "user", "--dir", str(self.data), "remove", "Penny"],
                capture_output=True, text=True, timeout=lh.TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            # At once: the server's own look at the user file may not have come yet.
            async with Page(self.port) as page:
                await page.send({"type": "resume", "token": token})
                self.assertFalse((await page.until("refused"))["retry"])
        run(body())

if __name__ == "__main__":
    unittest.main()

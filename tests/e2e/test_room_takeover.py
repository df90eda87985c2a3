"""A room on Redis: a core and a standby on the demo's auction, each on a
data directory of its own and one Maildir, with a redis-server of the test's
own on a free port. The core is killed with SIGKILL in the middle of a sale;
the standby takes the room over and carries the auction on. At the end every
sale is in the sales log once and mailed once, no lot is sold twice, a user
logs on to the new core and hears the auction, and the standby's journal
replays without a difference."""
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import time
import unittest

import live_harness as live
from redis_harness import REDIS, RedisServer

def sales_lots(data):
    log = data / "gavrySALES.csv"
    return re.findall(rb'^[^,]*,[^,]*,"[^"]*","(\d+)"', log.read_bytes(), re.M) if log.exists() else []


def mailed(mail_root):
    """The award mails in every mailbox: (file name, lot)."""
    found = []
    for mail in mail_root.glob("*/new/*"):
        lot = re.search(rb"^X-Gavelry-Reference: Lot (\d+)", mail.read_bytes(), re.M)
        if lot:
            found.append((mail.name, lot.group(1)))
    return found


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (timeout, what))
        time.sleep(0.2)


@unittest.skipIf(REDIS is None, "redis-server is not installed (scripts/setup-packages installs it)")
class RoomTakeover(unittest.TestCase):
    def setUp(self):
        self.redis = RedisServer()
        self.addCleanup(self.redis.stop)

    def test_the_standby_carries_the_auction_on_after_the_core_is_killed(self):
        core_dir = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "2"})
        standby_dir = core_dir.parent / "standby"
        shutil.copytree(core_dir, standby_dir)
        # One Maildir for the room: the mail of a sale is named after its entry.
        (core_dir / "mail").mkdir(exist_ok=True)
        shutil.rmtree(standby_dir / "mail", True)
        (standby_dir / "mail").symlink_to(core_dir / "mail")
        room = ("--redis", "127.0.0.1:%d" % self.redis.port, "--room", "e2e")
        demo = ("--demo", "--demo-start-every", "5", "--demo-bidders", "4", "--logon-delay", "0")
        core = live.Server(core_dir, "--role", "core", *room, *demo)
        standby = live.Server(standby_dir, "--role", "standby", *room, *demo, listening=False)
        try:
            standby.wait_console(r"bus: following gv:e2e:log")
            # In the middle of the auction: after the first sale, at a moment of chance.
            wait_for(lambda: sales_lots(core_dir), 90, "the core's first sale")
            time.sleep(random.Random(os.environ.get("TAKEOVER_SEED", "20")).uniform(0.3, 3.0))
        finally:
            core.stop(signal.SIGKILL)
        sold_by_core = sales_lots(core_dir)
        try:
            line = standby.wait_console(r"bus: took the room over as its core, term 2", 30)
            self.assertNotIn(" 0 entries followed", line)
            standby.wait_listening()
            # A user on the new core is told the auction carried on, and hears it.
            user = standby.telnet()
            user.register("Watcher", "watch-pass-1")
            self.assertIn("the auction carried on where it stood", user.transcript())
            # Its demo bidders come back one every few seconds and the lot on the
            # block may pass first: a loaded machine takes minutes for two sales.
            wait_for(lambda: len(sales_lots(standby_dir)) >= len(sold_by_core) + 2, 180,
                     "two more sales on the new core")
            user.close()
        finally:
            self.assertEqual(standby.stop(), 0, standby.console_text()[-3000:])
        text = standby.console_text()
        for bad in ("bus: refused", "bus: warning", "journal: warning"):
            self.assertNotIn(bad, text)

        sold = sales_lots(standby_dir)
        self.assertEqual(len(sold), len(set(sold)), "a lot sold twice: %r" % sold)
        # The new core's sales log holds the old core's sales, then its own.
        self.assertEqual(sold[:len(sold_by_core)], sold_by_core)
        mails = mailed(core_dir / "mail")
        self.assertEqual(sorted(lot for _, lot in mails), sorted(sold), "sales and award mail differ: %r" % mails)
        self.assertEqual(len({name for name, _ in mails}), len(mails))

        # The standby's journal is the room's whole: it replays, call for call.
        journals = sorted((standby_dir / "journal").glob("*.journal"))
        self.assertEqual(len(journals), 1)
        done = subprocess.run([live.WGSERVER, "replay", str(journals[0]), "--dir", str(core_dir.parent / "replay")],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        self.assertEqual((core_dir.parent / "replay" / "gavrySALES.csv").read_bytes(),
                         (standby_dir / "gavrySALES.csv").read_bytes())


if __name__ == "__main__":
    unittest.main()

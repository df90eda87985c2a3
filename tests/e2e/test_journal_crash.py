"""The journal across crashes: the demo's auction killed with SIGKILL at
random moments and started again on the same directory each time; at the
end every lot is sold at most once, each sale is in the sales log once and
mailed once, and every journal reads back whole."""
import os
import random
import re
import signal
import subprocess
import time
import unittest

import live_harness as live

KILLS = int(os.environ.get("JOURNAL_KILLS", "20"))


def sales_lots(data):
    log = data / "gavrySALES.csv"
    if not log.exists():
        return []
    return re.findall(rb'^[^,]*,[^,]*,"[^"]*","(\d+)"', log.read_bytes(), re.M)


def mailed_lots(data):
    lots = []
    for mail in (data / "mail").glob("*/new/*") if (data / "mail").exists() else []:
        found = re.search(rb"^X-Gavelry-Reference: Lot (\d+)", mail.read_bytes(), re.M)
        if found:
            lots.append(found.group(1))
    return lots


class JournalCrash(unittest.TestCase):
    def test_killed_at_random_moments(self):
        data = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "2"})
        rng = random.Random(os.environ.get("JOURNAL_SEED", "19"))
        args = ("--demo", "--demo-start-every", "5", "--demo-bidders", "4", "--logon-delay", "0")
        for kill in range(KILLS):
            server = live.Server(data, *args)
            try:
                server.wait_console(r"Auction added to teleconference|journal: carried on")
                if kill == 0:
                    # The house starts the auction after a quiet spell: the first kill follows the first sale
                    # (a lot may pass first, and a loaded machine's bidders are slow to come).
                    deadline = time.monotonic() + 240
                    while not sales_lots(data):
                        self.assertLess(time.monotonic(), deadline, "no first sale:\n" + server.console_text())
                        time.sleep(0.2)
                time.sleep(rng.uniform(0.5, 5.0))
                self.assertFalse("journal: warning" in server.console_text(), server.console_text())
            finally:
                server.stop(signal.SIGKILL)
        server = live.Server(data, *args)
        try:
            server.wait_console(r"Auction added to teleconference|journal: carried on")
            time.sleep(3)
        finally:
            self.assertEqual(server.stop(), 0, server.console_text()[-3000:])
        sold = sales_lots(data)
        self.assertTrue(sold, "nothing was sold in the runs; the last run's console:\n" + server.console_text())
        self.assertEqual(len(sold), len(set(sold)), "a lot sold twice: %r" % sold)
        self.assertEqual(sorted(sold), sorted(mailed_lots(data)), "sales and award mail differ")
        for n, journal in enumerate(sorted((data / "journal").glob("*.journal"))):
            done = subprocess.run([live.WGSERVER, "journal", "verify", str(journal)], capture_output=True,
                                  text=True, timeout=live.TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            # Made again on a fresh host, every call sends what it sent, and the sales log comes out the same.
            done = subprocess.run([live.WGSERVER, "replay", str(journal), "--dir", str(data.parent / ("replay%d" % n))],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()

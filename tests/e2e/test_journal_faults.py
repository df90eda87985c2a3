"""The journal at a start: an auction killed mid-lot comes back with the same
lot and high bid and sells it once; a damaged, newer or mismatched journal
stops the start and leaves the directory as it was; a full disk pauses the
room and nothing is lost."""
import os
import pathlib
import re
import signal
import subprocess
import time
import unittest

import live_harness as live
from test_live_faults import add_users, fill, logon, mount_tmpfs, umount

ITEMS = ["101,10,Sysop,Desk lamp", "102,20,Sysop,Brass bell"]


def sales(data):
    log = data / "gavrySALES.csv"
    return log.read_bytes() if log.exists() else b""


def award_mails(data):
    return [m for m in (data / "mail").glob("*/new/*")] if (data / "mail").exists() else []


def snapshot(data):
    """Every file's bytes under the data directory but the lock."""
    return {p.relative_to(data): p.read_bytes() for p in sorted(data.rglob("*"))
            if p.is_file() and p.name != "wgserver.lock"}


def ann_bids_15(server):
    """Ann and the operator Op in the auction room: Op starts the auction and
    Ann bids 15 on lot 101 and hears it. Returns Ann, Op and what Ann got."""
    ann = logon(server.port, "Ann", room="auction")
    op = logon(server.port, "Op", room="auction")
    got = live.Collector(ann)
    op.sendall(b"AUCTION START\r\n")
    got.wait_for(b"Desk lamp")
    ann.sendall(b"/bid 15\r\n")
    got.wait_for(b"*** New bid! Ann bids 15. ***")
    return ann, op, got


def bid_then_kill(t, data):
    """Ann holds the high bid of 15 on lot 101 when the server is killed."""
    server = live.Server(data, "--logon-delay", "0")
    try:
        server.wait_hooked()
        _, _, got = ann_bids_15(server)
    finally:
        server.stop(signal.SIGKILL)
    return got


class JournalStart(unittest.TestCase):
    def setUp(self):
        self.data = live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        add_users(self.data, "Ann", "Op", operator=("Op",))

    def test_killed_mid_lot_the_lot_and_its_high_bid_come_back(self):
        bid_then_kill(self, self.data)
        again = live.Server(self.data, "--logon-delay", "0")
        try:
            again.wait_console(r"journal: carried on the auction of journal/000001-\S+\.journal: \d+ calls replayed")
            self.assertNotIn("will be offered again", again.console_text())
            ann = logon(again.port, "Ann")
            got = live.Collector(ann)
            ann.sendall(b"/join auction\r\n")
            got.wait_for(b"in auction")
            ann.sendall(b"/current\r\n")
            got.wait_for(b"High bid 15 from Ann.")
            got.wait_for(b"SOLD! To Ann:", timeout=40)
            got.wait_for(b"Brass bell", timeout=20)
            again.wait_console(r'mail for "Ann": Auction Award')
        finally:
            self.assertEqual(again.stop(), 0)
        lines = sales(self.data).splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], rb'"Ann","101","\$15","Desk lamp"$')
        self.assertEqual(len(award_mails(self.data)), 1)
        # Not offered again: after its sale the lamp is never on the block.
        self.assertNotIn(b"Desk lamp", got.data[got.data.index(b"SOLD! To Ann:") + 200:])

    def test_a_damaged_newer_or_mismatched_journal_stops_the_start(self):
        bid_then_kill(self, self.data)
        journal = next((self.data / "journal").glob("*.journal"))
        whole = journal.read_bytes()
        items = self.data / "gavryITEMS.txt"
        cases = [
            # A byte of an entry in the middle changed.
            ("damage", lambda: journal.write_bytes(whole[:200] + bytes([whole[200] ^ 0x40]) + whole[201:]),
             r"journal/%s: entry \d+ \(at byte \d+\) is damaged" % re.escape(journal.name)),
            ("newer", lambda: journal.write_bytes(whole.replace(b"GAVELRY-JOURNAL 1\n", b"GAVELRY-JOURNAL 2\n", 1)),
             r"journal format version \"2\"; this wgserver reads version 1"),
            ("digest", lambda: items.write_text("101,10,Sysop,Desk lamp\n"),
             r"journal/%s: entry 1: gavryITEMS\.txt: its digest is [0-9a-f]{64}" % re.escape(journal.name)),
        ]
        for name, spoil, message in cases:
            with self.subTest(name):
                journal.write_bytes(whole)
                items.write_text("".join(line + "\n" for line in ITEMS))
                spoil()
                before = snapshot(self.data)
                done = subprocess.run([live.WGSERVER, "--dir", str(self.data), "--telnet-port", "0", "--no-web"],
                                      capture_output=True, text=True, timeout=live.TIMEOUT)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr, message)
                self.assertEqual(snapshot(self.data), before)

    def test_a_torn_tail_is_cut_and_said(self):
        bid_then_kill(self, self.data)
        journal = next((self.data / "journal").glob("*.journal"))
        whole = journal.read_bytes()
        with journal.open("ab") as torn:
            torn.write(b"\x40\x00\x00\x00\x12\x34")
        again = live.Server(self.data, "--logon-delay", "0")
        try:
            again.wait_console(r"journal: journal/%s: the last 6 bytes are a write the stop cut short; "
                               r"the journal ends at entry \d+" % re.escape(journal.name))
            again.wait_console(r"journal: carried on")
        finally:
            self.assertEqual(again.stop(), 0)
        self.assertTrue(journal.read_bytes().startswith(whole))
        done = subprocess.run([live.WGSERVER, "journal", "verify", str(journal)], capture_output=True, text=True,
                              timeout=live.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_a_sales_log_cut_by_hand_is_mended_from_the_journal(self):
        # Lot 101 sold to Ann, the server killed with lot 102 on the block.
        server = live.Server(self.data, "--logon-delay", "0")
        try:
            server.wait_hooked()
            ann, op, got = ann_bids_15(server)
            got.wait_for(b"SOLD! To Ann:", timeout=40)
            got.wait_for(b"Brass bell", timeout=20)
        finally:
            server.stop(signal.SIGKILL)
        sale = sales(self.data)
        self.assertRegex(sale, rb'"Ann","101","\$15","Desk lamp"\r?\n$')
        (self.data / "gavrySALES.csv").write_bytes(b"")
        again = live.Server(self.data, "--logon-delay", "0")
        try:
            again.wait_console(r"journal: mended the sales log gavrySALES\.csv from the journal \(it wins\): "
                               r"0 lines since the journal began were there, 1 are now")
            again.wait_console(r"journal: carried on")
        finally:
            self.assertEqual(again.stop(), 0)
        self.assertEqual(sales(self.data), sale)
        self.assertEqual(len(award_mails(self.data)), 1)

    def test_a_full_disk_pauses_the_room_and_loses_nothing(self):
        disk = self.data.parent / "small"
        disk.mkdir()
        if not mount_tmpfs(disk, "3m"):
            self.skipTest("cannot mount a tmpfs here")
        try:
            subprocess.run(["cp", "-a", str(self.data) + "/.", str(disk)], check=True)
            server = live.Server(disk, "--logon-delay", "0", "--input-rate", "0")
            try:
                server.wait_hooked()
                ann = logon(server.port, "Ann", room="auction")
                op = logon(server.port, "Op", room="auction")
                got = live.Collector(ann)
                fill(disk)
                # The journal's room ahead ends within a page: a few lines use it up.
                for _ in range(500):
                    if "no room on the disk" in server.console_text():
                        break
                    ann.sendall(b"/current\r\n")
                    time.sleep(0.02)
                server.wait_console(r"journal: no room on the disk for .*; the room takes no lines")
                got.wait_for(b"cannot be written just now")
                told = got.data.count(b"cannot be written just now")
                ann.sendall(b"/bid 15\r\n")
                deadline = time.monotonic() + live.TIMEOUT
                while got.data.count(b"cannot be written just now") == told and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertGreater(got.data.count(b"cannot be written just now"), told)
                for name in ("filler", "filler2"):
                    (disk / name).unlink()
                server.wait_console(r"journal: written again; the room takes lines again")
                got.wait_for(b"record is written again")
                op.sendall(b"AUCTION START\r\n")
                got.wait_for(b"Desk lamp")
                ann.sendall(b"/bid 15\r\n")
                got.wait_for(b"*** New bid! Ann bids 15. ***")
                got.wait_for(b"SOLD! To Ann:", timeout=40)
            finally:
                self.assertEqual(server.stop(), 0, server.console_text()[-2000:])
            journal = next((disk / "journal").glob("*.journal"))
            done = subprocess.run([live.WGSERVER, "replay", str(journal), "--dir", str(self.data.parent / "r")],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        finally:
            umount(disk)


if __name__ == "__main__":
    unittest.main()

"""The journal's tools on the journal of a real auction: `wgserver journal
show` tells who bid what and what the room heard, in words and as JSON, and
`wgserver replay` finds the first call whose output differs (an altered
record, a message file that now says something else) or reproduces the run
and its sales log byte for byte."""
import json
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest

import live_harness as live
from test_journal_faults import ann_bids_15
from test_live_faults import add_users

ITEMS = ["101,10,Sysop,Desk lamp"]
BID = b"*** New bid! Ann bids 15. ***"


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def rewrite_frames(journal, old, new):
    """The journal with `old` replaced by `new` (as long) in every entry,
    each checksum made right again: the change is the record's, not damage."""
    assert len(old) == len(new)
    data = journal.read_bytes()
    at = data.index(b"\n") + 1
    out = bytearray(data[:at])
    while at < len(data):
        length = struct.unpack_from("<I", data, at)[0]
        payload = data[at + 8:at + 8 + length].replace(old, new)
        head = struct.pack("<I", length)
        out += head + struct.pack("<I", crc32c(head + payload)) + payload
        at += 8 + length
    journal.write_bytes(bytes(out))


def run(*args):
    return subprocess.run([live.WGSERVER, *map(str, args)], capture_output=True, timeout=60)


class JournalTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        """One lot, one bid from Ann, sold to her; the auction ends and the
        server stops cleanly."""
        cls.data = live.make_data_dir({"CALLSEC": "1"}, items=ITEMS)
        add_users(cls.data, "Ann", "Op", operator=("Op",))
        server = live.Server(cls.data, "--logon-delay", "0")
        ann = op = None
        try:
            server.wait_hooked()
            ann, op, got = ann_bids_15(server)
            got.wait_for(b"SOLD! To Ann:", timeout=40)
            got.wait_for(b"Thanks, everyone!", timeout=40)
        finally:
            assert server.stop() == 0
            for user in (ann, op):
                if user:
                    user.close()
        (cls.journal,) = sorted((cls.data / "journal").glob("*.journal"))

    def test_show_tells_who_bid_what_and_what_the_room_heard(self):
        words = run("journal", "show", self.journal)
        self.assertEqual(words.returncode, 0, words.stderr)
        text = words.stdout.decode("latin-1")
        self.assertRegex(text, r"(?m)^#1 journal opened: seed \d+, module \S+, sales log gavrySALES\.csv at 0 bytes$")
        self.assertRegex(text, r"(?m)^#\d+ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(\+\d+\.\d{3} s\) Ann logs on at channel \d+$")
        bid = text.index('types "/bid 15"')
        # The bid's outcome is under its entry: one group for the whole room.
        heard = text[bid:text.index("\n#", bid)]
        self.assertRegex(heard, r'\n    text to 0-1 "\*\*\* New bid! Ann bids 15\. \*\*\*')
        self.assertIn("SOLD! To Ann:", text)
        self.assertRegex(text, r"(?m)the host stops$")

        listing = run("journal", "show", self.journal, "--json")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        entries = json.loads(listing.stdout)
        self.assertEqual([int(e["n"]) for e in entries], list(range(1, len(entries) + 1)))
        (bid_entry,) = [e for e in entries if e.get("k") == "type" and e.get("l") == "/bid 15"]
        self.assertTrue(any(BID.decode() in t for o in bid_entry["outputs"] for t in o["texts"]), bid_entry)
        self.assertIn("stop", [e["k"] for e in entries])

    def test_replay_reports_the_first_difference_or_none(self):
        def altered_record(data, journal):
            rewrite_frames(journal, BID, BID.replace(b"15", b"16"))

        def changed_message_file(data, journal):
            msg = data / "gavryMSG.MCV"
            msg.write_bytes(msg.read_bytes().replace(b"*** New bid! %s bids %d. ***", b"*** Now bid! %s bids %d. ***"))

        cases = [
            ("clean", None, 0, None),
            ("an altered record", altered_record, 1, rb'recorded text .*Ann bids 16.*; now text .*Ann bids 15'),
            ("a changed message file", changed_message_file, 1, rb"; now text .*Now bid! Ann bids 15"),
        ]
        for name, change, status, difference in cases:
            with self.subTest(name):
                root = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-replay-"))
                self.addCleanup(shutil.rmtree, root, True)
                data = root / "data"
                shutil.copytree(self.data, data)
                journal = data / "journal" / self.journal.name
                if change:
                    change(data, journal)
                done = run("replay", journal, "--dir", root / "again")
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                if difference is None:
                    self.assertEqual(done.stdout, b"")
                    original = (self.data / "gavrySALES.csv").read_bytes()
                    self.assertRegex(original, rb'"Ann","101","\$15","Desk lamp"')
                    self.assertEqual((root / "again" / "gavrySALES.csv").read_bytes(), original)
                    continue
                # The first difference, named by its entry: the bid's.
                bid = [e for e in json.loads(run("journal", "show", self.journal, "--json").stdout)
                       if e.get("l") == "/bid 15"][0]
                self.assertRegex(done.stdout, rb"^\S+: entry %d \(type\): " % int(bid["n"]))
                self.assertRegex(done.stdout, difference)

    def test_a_fatal_stop_is_journaled_and_replayed_to_the_same_stop(self):
        # The module stops the server at its start: an item line it cannot read.
        data = live.make_data_dir({"CALLSEC": "1"}, items=["101,ten,Sysop,Desk lamp"])
        ran = subprocess.run([live.WGSERVER, "--dir", str(data), "--telnet-port", "0"], capture_output=True,
                             timeout=60)
        self.assertEqual(ran.returncode, 3, ran.stderr)
        (journal,) = sorted((data / "journal").glob("*.journal"))
        shown = run("journal", "show", journal).stdout.decode("latin-1")
        self.assertRegex(shown, r'the host starts the module\n    fatal "AUCTION\. FORMAT ERROR ON LINE: 101,ten')
        done = run("replay", journal, "--dir", data.parent / "again")
        self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)


if __name__ == "__main__":
    unittest.main()

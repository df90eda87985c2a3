#!/usr/bin/python3
"""`wgserver check` on broken data directories (each names its file and line),
the lots sold since the catalogue changed (--sold, --prune-sold, the start-up
line), the console's pointer at `check` when the module stops the server, and
`wgserver sales` as a table and as CSV that Python's csv reads in strict mode."""
import csv
import io
import os
import pathlib
import re
import subprocess
import sys
import time
import unittest

import live_harness as live

CHECK_TIMEOUT = 20


def run(*args):
    return subprocess.run([live.WGSERVER, *args], capture_output=True, timeout=CHECK_TIMEOUT)


def replace_line(path, pattern, new):
    text = path.read_text(encoding="latin-1")
    text, n = re.subn(pattern, new, text, count=1, flags=re.M)
    assert n == 1, pattern
    path.write_text(text, encoding="latin-1")


def items(data, *lines, end="\n"):
    (data / "gavryITEMS.txt").write_bytes("".join(line + end for line in lines).encode("latin-1"))


# Each breaks a copy of data/ and names the line `check` must print.
BROKEN = [
    ("blank item line", lambda d: items(d, "1,5,Sysop,Lamp", "", "3,5,Sysop,Jug"),
     r"^gavryITEMS\.txt:2: a blank line"),
    ("bad starting bid", lambda d: items(d, "1,5,Sysop,Lamp", "2,5,Sysop,Bowl", "3,x,Sysop,Jug"),
     r"^gavryITEMS\.txt:3: the starting bid is not a number: 3,x,Sysop,Jug$"),
    ("blank before comma", lambda d: items(d, "7 ,5,Sysop,Lamp", end="\r\n"),
     r"^gavryITEMS\.txt:1: a comma must follow the item number at once"),
    ("empty contact", lambda d: items(d, "1,5,Sysop,Lamp", "2,5,,Bowl"),
     r"^gavryITEMS\.txt:2: the contact is empty"),
    ("no description", lambda d: items(d, "1,5,Sysop,"), r"^gavryITEMS\.txt:1: the description is empty"),
    ("number too big", lambda d: items(d, "1,5,Sysop,Lamp", "40000,5,Sysop,Bowl"),
     r"^gavryITEMS\.txt:2: a number is outside -32768 to 32767"),
    ("line too long", lambda d: items(d, "1,5,Sysop," + "x" * 260),
     r"^gavryITEMS\.txt:1: the line is longer than 248 characters$"),
    ("option out of bounds", lambda d: replace_line(d / "gavryMSG.MCV", r"^13 CALLSEC\s+\d+", "13 CALLSEC 0"),
     r"^gavryMSG\.MCV:\d+: option 13 CALLSEC: 0 is not a number from 1 to 300$"),
    ("option of the wrong kind", lambda d: replace_line(d / "gavryMSG.MCV", r"^16 LOGSALE\s+yes", "16 LOGSALE 1"),
     r"^gavryMSG\.MCV:\d+: option 16 LOGSALE: expected yes or no$"),
    ("option missing", lambda d: replace_line(d / "gavryMSG.MCV", r"^15 ADVFREQ.*\n", ""),
     r"^gavryMSG\.MCV: option 15 ADVFREQ is missing; expected a number from 1 to 32767$"),
    ("unterminated quote", lambda d: replace_line(d / "gavryMSG.MCV", r'^17 LOGFILE\s+"gavrySALES.csv"',
                                                    '17 LOGFILE "gavrySALES.csv'),
     r"^gavryMSG\.MCV:\d+: "),
    ("message conversions that do not fit", lambda d: replace_line(d / "gavryMSG.MCV", r'^(26 ITEMUP\s+)"',
                                                                    r'\1"%d%d '),
     r"^gavryMSG\.MCV:\d+: message 26 ITEMUP: its conversions do not fit its arguments, a text \(%s\), "
     r"a number \(%d\)$"),
    ("message missing", lambda d: replace_line(d / "gavryMSG.MCV", r"^69 COOLING.*\n", ""),
     r"^gavryMSG\.MCV: message 69 COOLING is missing$"),
    ("module description without a name", lambda d: (d / "gavry.MDF").write_text("Developer: x\n"),
     r"^gavry\.MDF: no Module Name: line$"),
    ("teleconference description missing", lambda d: (d / "GALTELE.MDF").unlink(),
     r"^GALTELE\.MDF: cannot open"),
    ("teleconference of another name", lambda d: (d / "GALTELE.MDF").write_text("Module Name: Chat\n"),
     r'^GALTELE\.MDF: module name "Chat" is not the teleconference\'s'),
    ("users file garbage", lambda d: (d / "users.txt").write_text("just garbage\n"),
     r"^users\.txt:1: "),
]


class Check(unittest.TestCase):
    def test_a_good_directory_gets_one_line_a_file(self):
        data = live.make_data_dir()
        result = run("check", "--dir", str(data))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout.decode()
        for line in (r"^gavryMSG\.MCV: \d+ entries", r'^gavry\.MDF: module name "Gavelry Auctions"$',
                     r'^GALTELE\.MDF: module name "Teleconference"$', r"^gavryITEMS\.txt: \d+ items$",
                     r"^users\.txt: missing", r"^gavrySALES\.csv: no sales yet$", r"^images: 12 lot pictures$"):
            self.assertRegex(out, re.compile(line, re.M))
        self.assertEqual(sorted(p.name for p in data.iterdir()),
                         ["GALTELE.MDF", "gavry.MDF", "gavryITEMS.txt", "gavryMSG.MCV", "images"], "check wrote nothing")

    def test_a_bad_lot_picture_is_a_warning_the_page_shows_the_text(self):
        data = live.make_data_dir()
        (data / "images" / "103.png").write_bytes(b"GIF89a, no PNG")
        (data / "images" / "104.webp").write_bytes((data / "images" / "104.png").read_bytes())
        (data / "images" / "desk.jpg").write_bytes(b"\xff\xd8\xff")
        result = run("check", "--dir", str(data))
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out)
        for line in (r"^warning: images/103\.png: not a PNG picture: it begins 47 49 46 38 39 61 2C 20, where a PNG "
                     r"file begins 89 50 4E 47 0D 0A 1A 0A; the page shows lot 103 without a picture$",
                     r"^warning: images/104\.webp: not shown; lot 104 takes 104\.png, the first of \.jpg, \.png, "
                     r"\.webp$",
                     r"^warning: images/desk\.jpg: not named by a lot number",
                     r"^images: 11 lot pictures$"):
            self.assertRegex(out, re.compile(line, re.M))

    def test_each_broken_directory_names_its_file_and_line(self):
        for name, breaks, expected in BROKEN:
            with self.subTest(name):
                data = live.make_data_dir()
                breaks(data)
                result = run("check", "--dir", str(data))
                out = result.stdout.decode("latin-1")
                self.assertEqual(result.returncode, 1, out)
                self.assertRegex(out, re.compile(expected, re.M))
                self.assertRegex(out, r"\n\d+ problems? found\.\n$")

    def test_every_bad_line_is_named_not_only_the_first(self):
        data = live.make_data_dir()
        items(data, "1,5,Sysop,Lamp", "oops", "3,5,Sysop,Jug", "4,,Sysop,Cup")
        out = run("check", "--dir", str(data)).stdout.decode()
        self.assertEqual(re.findall(r"^gavryITEMS\.txt:(\d+):", out, re.M), ["2", "4"])

    def test_a_missing_directory_is_named(self):
        result = run("check", "--dir", "/nonexistent/gavelry")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"/nonexistent/gavelry: no such directory", result.stderr)


SOLD = "7,100,Sysop,Brass ship's bell, with \"clapper\""


class SoldLots(unittest.TestCase):
    def test_restart_names_sold_lots_and_prune_removes_them(self):
        data = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "1"}, [SOLD, "8,50,Sysop,Oak stool"])
        # The catalogue changed a while ago; the lot was sold since.
        old = time.time() - 3600
        os.utime(data / "gavryITEMS.txt", (old, old))
        stamp = time.strftime("%Y-%m-%d,%H:%M", time.localtime())
        (data / "gavrySALES.csv").write_bytes(
            ('2020-01-01,10:00,"ann","8","$60","Oak stool"\r\n'
             '%s,"bob","7","$200","Brass ship\'s bell, with "clapper""\r\n' % stamp).encode())

        server = live.Server(data)
        try:
            line = server.wait_console(r"sold since it last changed")
            self.assertRegex(line, r"1 lot of gavryITEMS\.txt sold since it last changed will be offered again "
                                   r"\(lot 7\); `wgserver check --sold` lists them")
        finally:
            server.stop()

        result = run("check", "--dir", str(data), "--sold")
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out)
        self.assertRegex(out, r"gavryITEMS\.txt:1: lot 7 \"Brass ship's bell, with \"clapper\"\" sold to bob "
                              r"for \$200 on \d{4}-\d\d-\d\d \d\d:\d\d \(gavrySALES\.csv:2\)")
        self.assertNotIn("lot 8", out)   # sold before the catalogue changed

        result = run("check", "--dir", str(data), "--prune-sold")
        self.assertEqual(result.returncode, 0, result.stdout)
        backup = re.search(rb"the old file is (\S+)\.", result.stdout).group(1).decode()
        self.assertEqual((data / "gavryITEMS.txt").read_text(), "8,50,Sysop,Oak stool\n")
        self.assertEqual((data / backup).read_text(), SOLD + "\n8,50,Sysop,Oak stool\n")
        self.assertIn(b"No lot of gavryITEMS.txt was sold", run("check", "--dir", str(data), "--sold").stdout)


class FatalPointsAtCheck(unittest.TestCase):
    def test_a_bad_catalogue_on_reload_names_the_module_and_check(self):
        data = live.make_data_dir({"CALLSEC": "1"}, ["1,5,Sysop,Lamp"])
        server = live.Server(data, "--logon-delay", "100")
        op = None
        try:
            password = server.first_operator_password()
            server.wait_hooked()
            op = server.telnet()
            op.logon("Sysop", password)
            op.expect("New password")
            op.line("op-chosen-pass-3")
            op.expect("same password again")
            op.line("op-chosen-pass-3")
            op.expect("Choice: ")
            op.line("t")
            op.expect("in main")
            op.line("/join auction")
            op.expect("in auction")
            items(data, "1,5,Sysop,Lamp", "2,x,Sysop,Bowl")
            op.line("AUCTION RELOAD")
            server.proc.wait(timeout=live.TIMEOUT)
            self.assertEqual(server.proc.returncode, 3)
            server.wait_console("has stopped|stopped the server")
            last = server.console[-2:]
            self.assertRegex(last[0], r"fatal: AUCTION\. FORMAT ERROR ON LINE: 2,x,Sysop,Bowl")
            self.assertRegex(last[1], r'the module "Gavelry Auctions" stopped the server; `wgserver check --dir %s` '
                                      r"names the file and line at fault" % re.escape(str(data)))
            out = run("check", "--dir", str(data)).stdout.decode()
            self.assertIn("gavryITEMS.txt:2: the starting bid is not a number: 2,x,Sysop,Bowl", out)
        finally:
            if op:
                op.close()
            server.stop()


class Sales(unittest.TestCase):
    LINES = [
        ("ann", 101, 150, "Oak writing desk, two drawers, brass pulls"),
        ("bob", 102, 0, 'A "genuine" 12" ruler, boxed'),
        ("cleo", 103, 45, "=HYPERLINK(\"http://evil.example\",\"click\")"),
        ("dev", -4, 30, "+1 lamp; -2 bulbs, @home"),
        ("Bob,\"x\"", 105, 9, "legacy id with a comma and quotes"),
    ]

    def write_log(self, data):
        (data / "gavrySALES.csv").write_bytes("".join(
            '2026-12-22,14:0%d,"%s","%d","$%d","%s"\r\n' % (i, b, n, p, d)
            for i, (b, n, p, d) in enumerate(self.LINES)).encode())

    def test_csv_reads_back_in_strict_mode_without_a_wrong_column(self):
        data = live.make_data_dir()
        self.write_log(data)
        result = run("sales", "--dir", str(data), "--csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        raw = result.stdout
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""))
        rows = list(csv.reader(io.StringIO(raw.decode(), newline=""), strict=True))
        self.assertEqual(rows[0], ["date", "time", "buyer", "lot", "price", "description"])
        self.assertEqual(len(rows), len(self.LINES) + 1)
        for row, (buyer, lot, price, description) in zip(rows[1:], self.LINES):
            self.assertEqual(len(row), 6, row)
            self.assertEqual(row[2], buyer)
            self.assertEqual(row[3], str(lot) if lot >= 0 else "'" + str(lot))
            self.assertEqual(row[4], str(price))
            safe = "'" + description if description[0] in "=+-@" else description
            self.assertEqual(row[5], safe)
        # Nothing a spreadsheet could take for a formula.
        for row in rows[1:]:
            for field in row:
                self.assertFalse(field[:1] in ("=", "+", "-", "@"), field)

    def test_table_lines_up_and_the_log_keeps_its_format(self):
        data = live.make_data_dir()
        self.write_log(data)
        before = (data / "gavrySALES.csv").read_bytes()
        out = run("sales", "--dir", str(data)).stdout.decode().splitlines()
        self.assertRegex(out[0], r"^Date\s+Time\s+Buyer\s+Lot\s+Price\s+Description$")
        self.assertEqual(out[1].index("2026"), 0)
        self.assertEqual(out[-1], "5 sales, $234 in all")
        starts = {line.index("Oak") for line in out if "Oak" in line}
        self.assertEqual(starts, {out[0].index("Description")})
        self.assertEqual((data / "gavrySALES.csv").read_bytes(), before)

    def test_a_withdrawn_lot_is_listed_and_never_counted_as_a_sale(self):
        data = live.make_data_dir()
        (data / "gavrySALES.csv").write_bytes(
            b'2026-12-22,14:00,"ann","101","$150","Oak desk"\r\n'
            b'2026-12-22,14:02,"","102","withdrawn","Brass lantern, dented"\r\n'
            b'2026-12-22,14:04,"bob","103","$20","Rug"\r\n')
        result = run("sales", "--dir", str(data), "--csv")
        rows = list(csv.reader(io.StringIO(result.stdout.decode(), newline=""), strict=True))
        self.assertEqual([r[2:5] for r in rows[1:]], [["ann", "101", "150"], ["", "102", "withdrawn"],
                                                      ["bob", "103", "20"]])
        out = run("sales", "--dir", str(data)).stdout.decode().splitlines()
        self.assertEqual(out[-2:], ["2 sales, $170 in all",
                                    "withdrawn: lot 102 Brass lantern, dented (2026-12-22 14:02)"])
        check = run("check", "--dir", str(data))
        self.assertNotIn(b"not a sale line", check.stdout + check.stderr)



if __name__ == "__main__":
    sys.exit(unittest.main())

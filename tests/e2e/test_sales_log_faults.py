#!/usr/bin/python3
"""The sales log under a file size limit (prlimit --fsize): the sale's line is
written whole or not at all, the unwritten line reaches the console, the host
stops before the sale is announced or mailed, and SIGXFSZ kills nothing."""
import subprocess
import sys
import unittest

import live_harness as live

OLD = b'2026-12-01,10:00,"ann","9","$5","Old lamp"\r\n'
SCRIPT = """start
logon 0 SYSOP op
place 0 chat -2
logon 1 BUYER
place 1 chat -2
at 10
type 0 AUCTION START
at 12
type 1 /bid 10
at 100
"""


def data_dir():
    data = live.make_data_dir({"CALLSEC": "10"}, ["1,10,SELLER,Bowl, blue"])
    (data / "gavrySALES.csv").write_bytes(OLD)
    (data / "sale.script").write_text(SCRIPT)
    return data


def run(data, *limit):
    return subprocess.run([*limit, live.WGSERVER, "--script", str(data / "sale.script"), "--dir", str(data)],
                          capture_output=True, timeout=60)


class SalesLogFaults(unittest.TestCase):
    def test_a_line_past_the_size_limit_is_not_written_and_the_host_stops(self):
        for room in (0, 10):   # nothing fits, or part of the line would
            with self.subTest(room=room):
                data = data_dir()
                result = run(data, "prlimit", "--fsize=%d" % (len(OLD) + room))
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 3, out + result.stderr.decode())
                self.assertRegex(out, r'console\tGavelry sales log not written\t\d{4}-\d\d-\d\d,\d\d:\d\d,'
                                      r'"BUYER","1","\$10","Bowl, blue"\n')
                self.assertTrue(out.endswith("fatal\tCannot write logfile for GAVRY\n"), out[-300:])
                self.assertNotIn("\tmail\t", out)
                self.assertNotIn("SOLD", out)
                self.assertEqual((data / "gavrySALES.csv").read_bytes(), OLD)

    def test_without_a_limit_the_line_is_appended(self):
        data = data_dir()
        result = run(data)
        self.assertEqual(result.returncode, 0, result.stderr)
        log = (data / "gavrySALES.csv").read_bytes()
        self.assertTrue(log.startswith(OLD))
        self.assertRegex(log[len(OLD):].decode(), r'^\d{4}-\d\d-\d\d,\d\d:\d\d,"BUYER","1","\$10","Bowl, blue"\r\n$')


if __name__ == "__main__":
    sys.exit(unittest.main())

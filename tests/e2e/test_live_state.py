#!/usr/bin/python3
"""Live mode's state directory: made from data/ on first start and kept after,
as an empty --dir is (one holding other things and not the module's files is refused),
found from GAVELRY_STATE_DIR, XDG_STATE_HOME or HOME; `wgserver user` works on
the same user file; bad arguments stop the server with a clear line."""
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import live_harness as live


def run(args, env, stdin=""):
    return subprocess.run([live.WGSERVER, *args], input=stdin, capture_output=True, text=True,
                          env=env, timeout=live.TIMEOUT)


class StateDirectory(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-state-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def env(self, **values):
        env = {k: v for k, v in os.environ.items() if k not in ("GAVELRY_STATE_DIR", "XDG_STATE_HOME", "HOME")}
        env.update(values)
        return env

    def test_first_start_then_kept(self):
        state = self.tmp / "state"
        env = self.env(GAVELRY_STATE_DIR=str(state))
        server = live.Server(None, env=env)
        server.wait_console(r"data directory: %s \(made from .*data\)" % state)
        server.first_operator_password()
        self.assertEqual(server.stop(), 0)
        self.assertEqual(stat.S_IMODE(state.stat().st_mode), 0o700)
        self.assertEqual(stat.S_IMODE((state / "first-operator-password.txt").stat().st_mode), 0o600)
        self.assertTrue((state / "gavryMSG.MCV").exists())

        added = run(["user", "add", "carol"], env, stdin="carol-pass-1\n")
        self.assertEqual(added.returncode, 0, added.stderr)
        listed = run(["user", "list"], env)
        self.assertIn("carol", listed.stdout)
        self.assertIn("Sysop", listed.stdout)

        # Second start: the same directory, as it was; no new operator.
        server = live.Server(None, env=env)
        try:
            line = server.wait_console(r"data directory: ")
            self.assertNotIn("made from", line)
            carol = server.telnet()
            carol.logon("carol", "carol-pass-1")
            carol.expect("Hello, carol.")
            carol.expect("Choice: ")
            carol.line("x")
            carol.expect("Goodbye, carol.")
            carol.close()
            self.assertNotIn("No operator account", server.console_text())
        finally:
            self.assertEqual(server.stop(), 0)

    def test_where_the_state_directory_is(self):
        cases = [
            ({"GAVELRY_STATE_DIR": "a", "XDG_STATE_HOME": "x", "HOME": "h"}, "a"),
            ({"XDG_STATE_HOME": "x", "HOME": "h"}, "x/gavelry"),
            ({"HOME": "h"}, "h/.local/state/gavelry"),
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                root = pathlib.Path(tempfile.mkdtemp(dir=self.tmp))
                env = self.env(**{k: str(root / v) for k, v in values.items()})
                result = run(["user", "list"], env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue((root / expected / "users.txt").exists(), result.stderr)

    def test_an_empty_dir_is_filled_and_a_dir_without_the_module_files_is_refused(self):
        empty = self.tmp / "empty"
        empty.mkdir()
        server = live.Server(empty, env=self.env())
        server.wait_console(r"data directory: %s \(made from .*data\)" % empty)
        server.wait_hooked()
        server.first_operator_password()
        self.assertEqual(server.stop(), 0)
        self.assertTrue((empty / "gavry.MDF").exists())
        # Not empty and not a data directory: refused before anything is written.
        notes = self.tmp / "notes"
        notes.mkdir()
        (notes / "readme.txt").write_text("my notes\n")
        result = run(["--dir", str(notes), "--telnet-port", "0", "--no-web"], self.env())
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("%s lacks gavryMSG.MCV, gavry.MDF, GALTELE.MDF: a data directory holds" % notes, result.stderr)
        self.assertEqual(sorted(p.name for p in notes.iterdir()), ["readme.txt"])

    def test_bad_arguments_stop_with_status_2(self):
        cases = [
            (["--dir", str(self.tmp / "missing")], "--dir %s: no such directory" % (self.tmp / "missing")),
            (["--telnet-port", "99999"], "--telnet-port: '99999' is not a number from 0 to 65535"),
            (["--listen", "not-an-address", "--telnet-port", "0", "--no-web", "--dir", str(live.make_data_dir())],
             '--listen: "not-an-address" is not an IP address'),
            (["--bogus"], "unknown argument '--bogus'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(args, self.env(GAVELRY_STATE_DIR=str(self.tmp / "state")))
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    sys.exit(unittest.main())

#!/usr/bin/env python3
"""Runs one scenario script in wgserver's script mode and compares its transcript.

Usage: run_scenario.py WGSERVER SCRIPT [--update]

The expected transcript is SCRIPT with .expected in place of .script. Lines of
the script of the form "# run: ARGS" add arguments (such as --seed 7), and
"# exit: N" gives the expected exit status (default 0), and "# fixture: NAME"
runs the script in a fresh copy of data/ with tests/fixtures/NAME/ laid over it
(passed as --dir). With --update the
expected file is written from the actual transcript (review it before commit).
"""
import difflib
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile


def main() -> int:
    wgserver, script = sys.argv[1], pathlib.Path(sys.argv[2])
    update = "--update" in sys.argv[3:]
    expected_path = script.with_suffix(".expected")
    extra, want_exit, fixture = [], 0, None
    for line in script.read_text().splitlines():
        if line.startswith("# run:"):
            extra += shlex.split(line[len("# run:"):])
        elif line.startswith("# exit:"):
            want_exit = int(line[len("# exit:"):])
        elif line.startswith("# fixture:"):
            fixture = line[len("# fixture:"):].strip()
    workdir = None
    if fixture:
        root = pathlib.Path(__file__).resolve().parent.parent
        workdir = tempfile.mkdtemp(prefix="scenario-")
        shutil.copytree(root / "data", workdir, dirs_exist_ok=True)
        shutil.copytree(root / "tests" / "fixtures" / fixture, workdir, dirs_exist_ok=True)
        extra += ["--dir", workdir]
    proc = subprocess.run([wgserver, "--script", str(script), *extra],
                          capture_output=True, text=True, errors="replace", timeout=120)
    if workdir:
        shutil.rmtree(workdir, ignore_errors=True)
    if update:
        expected_path.write_text(proc.stdout)
    expected = expected_path.read_text() if expected_path.exists() else ""
    ok = True
    if proc.returncode != want_exit:
        print(f"exit status {proc.returncode}, expected {want_exit}")
        ok = False
    if proc.stdout != expected:
        sys.stdout.writelines(difflib.unified_diff(
            expected.splitlines(True), proc.stdout.splitlines(True),
            str(expected_path), "actual"))
        ok = False
    if not ok and proc.stderr:
        print("stderr:\n" + proc.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

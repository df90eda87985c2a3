#!/usr/bin/env python3
"""Checks that the module library defines exactly one dynamic symbol of its own: _INIT__GAVRY."""
import subprocess
import sys

out = subprocess.run(["nm", "-D", "--defined-only", sys.argv[1]], check=True,
                     capture_output=True, text=True).stdout
names = [line.split()[-1] for line in out.splitlines() if line.strip()]
# Sanitizer runtimes may add their own; ours are everything not starting with "__".
own = [n for n in names if not n.startswith("__")]
if own != ["_INIT__GAVRY"]:
    print("exported:", own)
    sys.exit(1)
print("1 passed, 0 failed")

#!/usr/bin/python3
"""Where a server's memory went between two /proc/PID/smaps copies.

    python3 bench/fanout_smaps.py BEFORE AFTER [N]

Takes the copies fanout_peers.py --smaps keeps (SERVER.before.smaps and
SERVER.after.smaps under N<members>/) and prints the RSS of each kind of
mapping before and after, the difference and, with N, the difference over N:
the main heap ([heap]), the threads' heap arenas (anonymous mappings that
start on a 64 MiB boundary), thread stacks (8 MiB below a one-page guard),
each file's pages (code and data of the binary and its libraries, counted in
RSS once touched), and the anonymous rest."""
import collections
import re
import sys

MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$")


def mappings(path):
    found = []
    with open(path) as f:
        for line in f:
            m = MAPPING.match(line)
            if m:
                found.append({"start": int(m.group(1), 16), "end": int(m.group(2), 16), "perm": m.group(3),
                              "name": m.group(4).strip(), "rss": 0})
            elif line.startswith("Rss:") and found:
                found[-1]["rss"] = int(line.split()[1])
    return found


def kind(maps, i):
    m = maps[i]
    name = m["name"]
    if name == "[heap]":
        return "main heap"
    if name == "[stack]":
        return "main thread's stack"
    if name.startswith("/"):
        return "file " + name.rsplit("/", 1)[-1]
    if name:
        return name
    size_kb = (m["end"] - m["start"]) // 1024
    before = maps[i - 1] if i else None
    if size_kb == 8192 and before and before["perm"].startswith("---") and before["end"] - before["start"] == 4096:
        return "thread stacks"
    if m["start"] % (64 << 20) == 0:
        return "threads' heap arenas"
    return "anonymous, other"


def by_kind(path):
    maps = mappings(path)
    totals = collections.defaultdict(int)
    for i in range(len(maps)):
        totals[kind(maps, i)] += maps[i]["rss"]
    return totals


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    before, after = by_kind(sys.argv[1]), by_kind(sys.argv[2])
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    rows = sorted(set(before) | set(after), key=lambda k: before.get(k, 0) - after.get(k, 0))
    for k in rows:
        delta = after.get(k, 0) - before.get(k, 0)
        if delta:
            print("%-30s %8d kB -> %8d kB  %+7d kB%s" % (k, before.get(k, 0), after.get(k, 0), delta,
                                                       "  %+.2f kB each" % (delta / n) if n else ""))
    total = sum(after.values()) - sum(before.values())
    print("%-30s %8d kB -> %8d kB  %+7d kB%s" % ("RSS", sum(before.values()), sum(after.values()), total,
                                               "  %+.2f kB each" % (total / n) if n else ""))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""One room over 4 edges and a core on Redis, against one plain wgserver, in one run.

Starts its own redis-server on a free loopback port (appendonly yes,
appendfsync always) in a temporary directory, a core (--role core) and 4
edges (--role edge, each its own telnet port), and beside them one plain
wgserver, both with the same N members (accounts written as fanout_peers.py
writes them). Then runs bench/fanout_load.cpp against both at once, the
cluster's members dealt evenly over the 4 edges' ports (the sender and the
operator on the first edge), in interleaved rounds (median of --rounds):
closed-loop deliveries/s across the edges against the one process, and
send-to-receipt latency of --rate lines a second through the broker against
in-process. Prints one table, with the goals and whether they were met.

Every member is a socket of the load generator; the load generator holds both
targets' members at once, so N is bounded by its descriptor limit: the
default N is the largest it allows (said on the console), at most 20,000.
Every run is bounded (--max-seconds), killing what it started."""
import argparse
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile

import fanout_peers as fp

EDGES = 4


def start_redis(work):
    port = fp.free_port()
    (work / "redis").mkdir()
    # The durable form a room on Redis is run with: every append on disk before its answer.
    argv = ["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--dir", str(work / "redis"),
            "--appendonly", "yes", "--appendfsync", "always", "--save", "", "--maxclients", "1000"]
    return fp.Server("redis", "redis", argv, work, port=port)


def start_edge(args, binary, work, number, members, redis_port, hard_limit):
    room = str(members + 16)
    argv = ["prlimit", "--nofile=%d" % min(members * 2 + 1024, hard_limit), str(binary), "--role", "edge",
            "--redis", "127.0.0.1:%d" % redis_port, "--room", "bench", "--edge-id", "edge-%d" % number,
            "--telnet-port", "0", "--max-connections", room, "--max-per-address", room, "--idle-timeout", "0",
            "--max-pending-per-address", room, "--input-rate", "0"] + args.edge_arg
    return fp.Server("edge-%d" % number, "telnet", argv, work,
                     port_pattern=r"listening on 127\.0\.0\.1:(\d+) \(telnet\)")


def fmt(r, key):
    return "%.2f" % r[key]


def table(rows, rate):
    out = ["| N | target | closed loop, deliveries/s | vs one process | p50 / p99 / p99.9 at %g lines/s (ms) | "
           "p99 vs one process | bids/s | dropped |" % rate,
           "|---|---|---|---|---|---|---|---|"]
    verdicts = []
    for n in sorted({r["members"] for r in rows}):
        here = {r["target"]: r for r in rows if r["members"] == n}
        one = here.get("wgserver")
        for name in ("wgserver", "cluster"):
            r = here.get(name)
            if not r:
                continue
            closed_ratio = "%.2fx" % (r["closed"] / one["closed"]) if one and one["closed"] else ""
            p99_ratio = "%.2fx" % (r["p99"] / one["p99"]) if one and one["p99"] else ""
            out.append("| %d | %s | %s | %s | %s / %s / %s | %s | %.0f | %d%s |" % (
                n, "4 edges + core" if name == "cluster" else "one process", fp.fmt_rate(r["closed"]),
                closed_ratio if name == "cluster" else "", fmt(r, "p50"), fmt(r, "p99"), fmt(r, "p999"),
                p99_ratio if name == "cluster" else "", r["bids"], r["dropped"],
                "" if r["complete"] else " (incomplete)"))
        c = here.get("cluster")
        if one and c and one["closed"] and one["p99"]:
            speed = c["closed"] / one["closed"]
            slow = c["p99"] / one["p99"]
            verdicts.append("N=%d: deliveries/s across 4 edges %.2fx one process (goal at least 2x): %s" % (
                n, speed, "met" if speed >= 2 else "NOT met"))
            verdicts.append("N=%d: p99 through the broker %.2fx in-process (goal at most 2x): %s" % (
                n, slow, "met" if slow <= 2 else "NOT met"))
    return "\n".join(out + [""] + verdicts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--members", type=int, default=0,
                        help="N of each target (default: the largest the descriptor limit allows, at most 20000)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=4.0, help="each closed-loop and fixed-rate phase")
    parser.add_argument("--rate", type=float, default=100.0, help="lines a second of the fixed-rate phase")
    parser.add_argument("--window", type=int, default=64, help="lines unanswered in the closed loop")
    parser.add_argument("--threads", type=int, default=6, help="the load generator's member threads")
    parser.add_argument("--wgserver", help="a wgserver binary to measure instead of building one")
    parser.add_argument("--module", help="the module library with --wgserver")
    parser.add_argument("--load", help="the fanout_load binary (default: the bench build's)")
    parser.add_argument("--edge-arg", action="append", default=[],
                        help="one more argument of every edge (--edge-arg=--io-threads --edge-arg=2)")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--max-seconds", type=float, default=3600)
    args = parser.parse_args()
    # What start_wgserver reads of fanout_peers' options.
    args.burst, args.gavelry_arg = 0, []

    servers = []

    def stop_all():
        for s in reversed(servers):
            s.stop()

    fp.start_watchdog("cluster_peers", args.max_seconds, servers)

    if not fp.ensure_package("redis-server", "redis-server"):
        sys.exit("cluster_peers: no redis-server")
    binary, module = fp.build(args)
    if not args.load:
        args.load = fp.BUILD / "bin" / "fanout_load"
    fp.raise_nofile(2 * 20000 + 4096)
    soft_limit, hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)
    # The load generator holds both targets' members, their senders and its own.
    allowed = min(20000, ((soft_limit - 512) // 2 - 8) // 100 * 100)
    n = min(args.members, allowed) if args.members else allowed
    print("descriptor limit %d: at most %d members a target side by side; N = %d" % (soft_limit, allowed, n),
          file=sys.stderr)
    print("machine: %d cores, load average %s" % (os.cpu_count(), " ".join("%.2f" % x for x in os.getloadavg())),
          file=sys.stderr)

    work = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-cluster-"))
    rows = []
    try:
        redis = start_redis(work)
        servers.append(redis)
        core = fp.start_wgserver(args, binary, module, work, n, hard_limit, "core",
                                 ["--role", "core", "--redis", "127.0.0.1:%d" % redis.port, "--room", "bench"])
        servers.append(core)
        edges = []
        for e in range(1, EDGES + 1):
            edges.append(start_edge(args, binary, work, e, (n + EDGES - 1) // EDGES + 16, redis.port, hard_limit))
            servers.append(edges[-1])
        plain = fp.start_wgserver(args, binary, module, work, n, hard_limit)
        servers.append(plain)
        ports = ",".join(str(e.port) for e in edges)
        # The core's pid: its CPU and RSS are what the load generator samples of the cluster.
        cluster = "cluster:telnet:%s:%d:%s" % (ports, core.proc.pid, fp.PASSWORD)
        cmd = [str(args.load), "--members", str(n), "--rounds", str(args.rounds), "--seconds", str(args.seconds),
               "--rate", str(args.rate), "--window", str(args.window), "--threads", str(args.threads),
               "--max-seconds", str(min(args.max_seconds, 1800)), "--logon-seconds", str(max(300, n * 0.1)),
               "--target", plain.target(), "--target", cluster]
        print("N=%d: one process; core and %d edges on Redis port %d" % (n, EDGES, redis.port), file=sys.stderr)
        result = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
        for line in result.stdout.splitlines():
            if line.startswith("{"):
                rows.append(json.loads(line))
        if result.returncode != 0:
            print("N=%d: fanout_load exited %d" % (n, result.returncode), file=sys.stderr)
            for s in servers:
                log = work / (s.name + ".log")
                if log.exists():
                    print("--- %s:\n%s" % (s.name, log.read_text(errors="replace")[-1500:]), file=sys.stderr)
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)
    print(table(rows, args.rate), flush=True)
    print("machine after: load average %s" % " ".join("%.2f" % x for x in os.getloadavg()), file=sys.stderr)
    sys.exit(0 if len(rows) == 2 else 1)


if __name__ == "__main__":
    main()

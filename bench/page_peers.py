#!/usr/bin/python3
"""The page path's room fan-out: wgserver's WebSocket page against a minimal
broadcast server on Node's ws library, and beside them wgserver's telnet path.

For each N in --members: starts wgserver with its page endpoint and the ws
server (bench/ws_peer/broadcast.mjs) on free loopback ports and runs
bench/ws_load.cpp against both at once (N page members each, one sender,
interleaved rounds, median of --rounds); then, unless --no-telnet, a fresh
wgserver by telnet with bench/fanout_load.cpp, the same N and rounds. Prints
one table: closed-loop deliveries/s with the ratios the page path is judged
by, latency at a fixed rate, server CPU per delivery and RSS per member.

Installs the ws server's one package with npm (npm ci, from the lock file in
bench/ws_peer) when it is missing. Every run is bounded: the load generators
stop themselves, and so does this script (--max-seconds)."""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import fanout_peers as fp  # noqa: E402

PEER = fp.SOURCE / "bench" / "ws_peer"


def ensure_ws_peer():
    if not (PEER / "node_modules" / "ws").is_dir():
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=PEER, check=True, stdout=subprocess.DEVNULL)


def build(args):
    fp.build(args)
    subprocess.run(["ninja", "-C", str(fp.BUILD), "-j", str(args.jobs), "ws_load"], check=True,
                   stdout=subprocess.DEVNULL)


def start_page_server(args, binary, work, members, hard_limit):
    data = work / "gavelry-page"
    shutil.copytree(fp.SOURCE / "data", data)
    hashed = subprocess.run([str(args.load), "--hash", fp.PASSWORD], check=True, capture_output=True,
                            text=True).stdout.strip()
    lines = ["# wgserver user file", "s0:%s:00000000:1:0" % hashed]
    lines += ["u%d:%s:00000000:1:0" % (i, hashed) for i in range(members)]
    (data / "users.txt").write_text("\n".join(lines) + "\n")
    room = str(members + 16)
    argv = ["prlimit", "--nofile=%d" % min(members * 2 + 1024, hard_limit), str(binary), "--dir", str(data),
            "--telnet-port", "0", "--web-port", "0", "--web-max-connections", room, "--max-connections", room,
            "--max-per-address", room, "--max-pending-per-address", room, "--idle-timeout", "0",
            "--input-rate", "0", "--seed", "1",
            # Every join sends every page member the room's list of users: with
            # the default 256 KiB queue, members are dropped while N log on.
            "--web-max-queue", str(64 << 20), *args.gavelry_arg]
    return fp.Server("wgserver-page", "page", argv, work, port_pattern=r"listening on 127\.0\.0\.1:(\d+) \(web\)",
                     password=fp.PASSWORD)


def start_ws_peer(work, members, hard_limit):
    argv = ["prlimit", "--nofile=%d" % min(members * 2 + 1024, hard_limit), "node", str(PEER / "broadcast.mjs"), "0"]
    return fp.Server("ws", "ws", argv, work, port_pattern=r"listening (\d+)")


def run_load(cmd):
    rows = []
    result = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("{"):
            rows.append(json.loads(line))
    if result.returncode != 0:
        print("%s exited %d" % (pathlib.Path(cmd[0]).name, result.returncode), file=sys.stderr)
    return rows


def table(rows, rate):
    out = ["| N | server | closed loop, deliveries/s | page vs ws | page vs telnet | p50 / p99 / p99.9 at %g/s (ms) | "
           "CPU per delivery | RSS per member | log-on + quiet | dropped |" % rate,
           "|---|---|---|---|---|---|---|---|---|---|"]
    for n in sorted({r["members"] for r in rows}):
        here = {r["target"]: r for r in rows if r["members"] == n}
        page, ws, telnet = here.get("wgserver-page"), here.get("ws"), here.get("wgserver")
        for name in ("wgserver-page", "ws", "wgserver"):
            r = here.get(name)
            if not r:
                continue
            vs_ws = "%.2fx" % (page["closed"] / ws["closed"]) if page and name == "wgserver-page" and ws and ws["closed"] else ""
            vs_telnet = ("%.2fx" % (page["closed"] / telnet["closed"])
                         if name == "wgserver-page" and telnet and telnet["closed"] else "")
            label = {"wgserver-page": "wgserver page", "ws": "ws (Node)", "wgserver": "wgserver telnet"}[name]
            logon = "%.1f s + %.1f s" % (r["logon_s"], r["settle_s"]) if "logon_s" in r else ""
            out.append("| %d | %s | %s | %s | %s | %.2f / %.2f / %.2f | %.3f µs | %.1f kB | %s | %d%s |" % (
                n, label, fp.fmt_rate(r["closed"]), vs_ws, vs_telnet, r["p50"], r["p99"], r["p999"], r["cpu_us"],
                r["rss_kb"], logon, r["dropped"], "" if r["complete"] else " (incomplete)"))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--members", default="1000,5000", help="comma-separated N")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=4.0, help="each closed-loop and fixed-rate phase")
    parser.add_argument("--rate", type=float, default=100.0, help="messages a second of the fixed-rate phase")
    parser.add_argument("--window", type=int, default=64, help="messages unanswered in the closed loop")
    parser.add_argument("--threads", type=int, default=6, help="the load generators' member threads")
    parser.add_argument("--no-telnet", action="store_true", help="leave out the telnet path")
    parser.add_argument("--no-ws", action="store_true", help="leave out the ws server")
    parser.add_argument("--no-page", action="store_true", help="leave out wgserver's page")
    parser.add_argument("--wgserver", help="a wgserver binary to measure instead of building one")
    parser.add_argument("--module", help="the module library with --wgserver")
    parser.add_argument("--gavelry-arg", action="append", default=[], help="one more wgserver argument")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--max-seconds", type=float, default=3600)
    args = parser.parse_args()
    members = [max(1, min(int(x), 20000)) for x in args.members.split(",") if x]
    args.burst, args.load = 0, fp.BUILD / "bin" / "fanout_load"   # what fanout_peers' helpers read

    servers = []

    fp.start_watchdog("page_peers", args.max_seconds, servers)

    if not args.no_ws:
        ensure_ws_peer()
    if args.wgserver:
        binary = pathlib.Path(args.wgserver).resolve()
        subprocess.run(["ninja", "-C", str(fp.BUILD), "-j", str(args.jobs), "ws_load", "fanout_load"], check=True,
                       stdout=subprocess.DEVNULL)
    else:
        build(args)
        binary = fp.BUILD / "bin" / "wgserver"
    fp.raise_nofile(max(members) * 3 * 2 + 4096)
    hard_limit = fp.resource.getrlimit(fp.resource.RLIMIT_NOFILE)[1]
    print("machine: %d cores, load average %s" % (os.cpu_count(), " ".join("%.2f" % x for x in os.getloadavg())),
          file=sys.stderr)
    rows = []
    common = ["--rounds", str(args.rounds), "--seconds", str(args.seconds), "--rate", str(args.rate), "--window",
              str(args.window), "--threads", str(args.threads), "--max-seconds", str(min(args.max_seconds, 1800))]
    for n in members:
        logon = str(max(300, n * 0.1))
        work = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-page-"))
        servers.clear()
        try:
            if not args.no_page:
                servers.append(start_page_server(args, binary, work, n, hard_limit))
            if not args.no_ws:
                servers.append(start_ws_peer(work, n, hard_limit))
            cmd = [str(fp.BUILD / "bin" / "ws_load"), "--members", str(n), "--logon-seconds", logon, *common]
            for s in servers:
                cmd += ["--target", s.target()]
            print("N=%d: %s" % (n, " ".join(s.name for s in servers)), file=sys.stderr)
            if servers:
                rows += run_load(cmd)
        finally:
            for s in servers:
                s.stop()
            shutil.rmtree(work, ignore_errors=True)
        if not args.no_telnet:
            work = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-page-"))
            servers.clear()
            try:
                servers.append(fp.start_wgserver(args, binary, pathlib.Path(args.module) if args.module else None,
                                                 work, n, hard_limit))
                cmd = [str(args.load), "--members", str(n), "--logon-seconds", logon, "--bid-seconds", "0.2",
                       *common, "--target", servers[0].target()]
                print("N=%d: wgserver by telnet" % n, file=sys.stderr)
                rows += [r for r in run_load(cmd)]
            finally:
                for s in servers:
                    s.stop()
                shutil.rmtree(work, ignore_errors=True)
        print(table(rows, args.rate), flush=True)
    print("machine after: load average %s" % " ".join("%.2f" % x for x in os.getloadavg()), file=sys.stderr)


if __name__ == "__main__":
    main()

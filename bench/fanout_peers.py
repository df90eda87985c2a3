#!/usr/bin/python3
"""Room fan-out, wgserver against ngIRCd and InspIRCd on loopback.

For each N in --members: starts wgserver (telnet), ngIRCd and InspIRCd on free
loopback ports with a configuration of their own in a temporary directory, and
runs bench/fanout_load.cpp against all three at once: N members each, one
sender, interleaved rounds (median of --rounds). Prints one table: closed-loop
deliveries/s with the ratio to the best peer, latency at a fixed rate, server
CPU per delivery, RSS per member and, for wgserver, accepted bids/s.

With --burst B, each server instead gets a log-on burst once its N members
are in: B more users connect at once and log on (wgserver: every account
with a yescrypt hash, as the server makes them), while the operator bids
--rate times a second (IRC: the sender's lines); the time the burst took,
and the latency the members saw before and during it.

Installs the peers from Debian when they are missing (apt-get, under
/tmp/apt.lock); a peer the archive does not have is left out and named.
Every run is bounded: fanout_load stops itself, and so does this script
(--max-seconds), killing what it started."""
import argparse
import json
import os
import pathlib
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
BUILD = SOURCE / "build" / "bench"
PASSWORD = "fanout-bench-pass"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_nofile(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, max(hard, want)))
        except (ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def start_watchdog(name, seconds, servers):
    """Kills every server in `servers` (its process group) and the run itself
    after `seconds`, so that a stuck round leaves nothing running."""
    def watchdog():
        time.sleep(seconds)
        print("%s: stopped after %g s" % (name, seconds), file=sys.stderr)
        for s in servers:
            try:
                os.killpg(s.proc.pid, signal.SIGKILL)
            except OSError:
                pass
        os._exit(3)
    threading.Thread(target=watchdog, daemon=True).start()


def ensure_package(name, binary):
    if shutil.which(binary) or os.path.exists(binary):
        return True
    cache = subprocess.run(["apt-cache", "policy", name], capture_output=True, text=True)
    if "Candidate: (none)" in cache.stdout or not cache.stdout.strip():
        print("%s: not in this machine's Debian archive; measured without it" % name, file=sys.stderr)
        return False
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["flock", "/tmp/apt.lock", "apt-get", "install", "-y", "-q", name], env=env,
                   stdout=subprocess.DEVNULL)
    # The package's own service is not wanted: only the copies this script starts.
    subprocess.run(sudo + ["systemctl", "stop", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return bool(shutil.which(binary) or os.path.exists(binary))


def build(args):
    if args.wgserver:
        return pathlib.Path(args.wgserver).resolve(), pathlib.Path(args.module).resolve() if args.module else None
    subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DGAVELRY_BENCH=ON", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(BUILD), "-j", str(args.jobs), "wgserver", "gavry", "fanout_load"], check=True,
                   stdout=subprocess.DEVNULL)
    return BUILD / "bin" / "wgserver", None


class Server:
    def __init__(self, name, proto, argv, cwd, port=None, port_pattern=None, password=""):
        self.name, self.proto, self.password = name, proto, password
        self.log = open(cwd / (name + ".log"), "wb")
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.port = port
        deadline = time.monotonic() + 20
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("%s exited at start:\n%s" % (name, (cwd / (name + ".log")).read_text()[-2000:]))
            if port_pattern:
                m = re.search(port_pattern, (cwd / (name + ".log")).read_text(errors="replace"))
                if m:
                    self.port = int(m.group(1))
                    break
            elif self.port and self.accepts():
                break
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not start listening" % name)
            time.sleep(0.1)

    def accepts(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def target(self):
        spec = "%s:%s:%d:%d" % (self.name, self.proto, self.port, self.proc.pid)
        return spec + (":" + self.password if self.password else "")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()


def start_wgserver(args, binary, module, work, members, hard_limit, name="wgserver", extra=()):
    data = work / ("gavelry" if name == "wgserver" else name)
    shutil.copytree(SOURCE / "data", data)
    # A burst measures the real cost of a log-on: yescrypt, as the server hashes.
    hashed = subprocess.run([str(args.load), "--hash-yescrypt" if args.burst else "--hash", PASSWORD], check=True,
                            capture_output=True, text=True).stdout.strip()
    # One hash for everybody: the users file is written, not registered into.
    lines = ["# wgserver user file", "op:%s:00000008:1:0" % hashed, "s0:%s:00000000:1:0" % hashed]
    lines += ["u%d:%s:00000000:1:0" % (i, hashed) for i in range(members)]
    lines += ["b%d:%s:00000000:1:0" % (i, hashed) for i in range(args.burst)]
    (data / "users.txt").write_text("\n".join(lines) + "\n")
    members += args.burst
    room = str(members + 16)
    argv = ["prlimit", "--nofile=%d" % min(members * 2 + 1024, hard_limit), str(binary), "--dir", str(data), "--telnet-port", "0",
            "--no-web", "--max-connections", room, "--max-per-address", room, "--idle-timeout", "0",
            "--logon-delay", "100", "--seed", "1",
            # The load logs everyone on at once from one address and types at full speed.
            "--max-pending-per-address", room, "--input-rate", "0"]
    if args.burst:
        argv += ["--logon-timeout", "3600"]   # the burst's last may wait long on few hashing threads
    if module:
        argv += ["--module", str(module)]
    argv += args.gavelry_arg + list(extra)
    return Server(name, "telnet", argv, work, port_pattern=r"listening on 127\.0\.0\.1:(\d+) \(telnet\)",
                  password=PASSWORD)


def start_ngircd(args, work, members, hard_limit):
    members += args.burst
    port = free_port()
    conf = work / "ngircd.conf"
    conf.write_text("""[Global]
Name = ngircd.bench
Info = fan-out benchmark
Listen = 127.0.0.1
Ports = %d
MotdPhrase = bench
PidFile = %s/ngircd.pid
ServerUID = %d
ServerGID = %d
[Limits]
MaxConnections = 0
MaxConnectionsIP = 0
MaxJoins = 0
MaxPenaltyTime = 0
MaxNickLength = 16
PingTimeout = 900
PongTimeout = 300
[Options]
DNS = no
Ident = no
PAM = no
""" % (port, work, os.getuid(), os.getgid()))
    argv = ["prlimit", "--nofile=%d" % min(members * 2 + 1024, hard_limit), "/usr/sbin/ngircd", "-n", "-f", str(conf)]
    return Server("ngircd", "irc", argv, work, port=port)


def start_inspircd(args, work, members, hard_limit):
    members += args.burst
    port = free_port()
    conf = work / "inspircd.conf"
    (work / "motd").write_text("bench\n")
    limit = members * 2 + 100
    conf.write_text("""<server name="inspircd.bench" description="fan-out benchmark" network="bench">
<admin name="bench" nick="bench" email="bench@localhost">
<bind address="127.0.0.1" port="%d" type="clients">
<connect allow="127.0.0.1" timeout="120" threshold="100000000" commandrate="100000000" fakelag="no"
         pingfreq="900" hardsendq="4194304" softsendq="262144" recvq="1048576" localmax="%d" globalmax="%d"
         maxchans="20" limit="%d" resolvehostnames="no" useident="no" maxconnwarn="no" usednsbl="no">
<performance softlimit="%d" somaxconn="4096" clonesonconnect="no" quietbursts="yes" netbuffersize="65536">
<files motd="%s/motd">
<pid file="%s/inspircd.pid">
<channels users="20" opers="60">
<dns timeout="1">
<options prefixquit="Quit: " syntaxhints="no" announcets="yes">
<security hideserver="" userstats="Pu" maxtargets="20">
""" % (port, limit, limit, limit, limit, work, work))
    argv = ["prlimit", "--nofile=%d" % min(members * 2 + 1024, hard_limit), "/usr/sbin/inspircd", "--nofork", "--runasroot",
            "--config=%s" % conf]
    return Server("inspircd", "irc", argv, work, port=port)


def fmt_rate(x):
    return "%.2f M" % (x / 1e6) if x >= 1e6 else "%.0f k" % (x / 1e3)


def table(rows, rate):
    names = []
    for r in rows:
        if r["target"] not in names:
            names.append(r["target"])
    out = ["| N | server | closed loop, deliveries/s | vs best peer | p50 / p99 / p99.9 at %g/s (ms) | CPU per "
           "delivery | RSS per member | bids/s | deliveries per send call | dropped |" % rate,
           "|---|---|---|---|---|---|---|---|---|---|"]
    for n in sorted({r["members"] for r in rows}):
        here = [r for r in rows if r["members"] == n]
        peers = [r["closed"] for r in here if r["target"] != "wgserver"]
        best = max(peers) if peers else 0
        for r in sorted(here, key=lambda r: names.index(r["target"])):
            ratio = "%.2fx" % (r["closed"] / best) if best and r["target"] == "wgserver" else ""
            bids = "%.0f" % r["bids"] if r["target"] == "wgserver" else ""
            per_send = "%.1f" % r["per_send"] if r.get("per_send") else ""
            out.append("| %d | %s | %s | %s | %.2f / %.2f / %.2f | %.3f µs | %.1f kB | %s | %s | %d%s |" % (
                n, r["target"], fmt_rate(r["closed"]), ratio, r["p50"], r["p99"], r["p999"], r["cpu_us"],
                r["rss_kb"], bids, per_send, r["dropped"], "" if r["complete"] else " (incomplete)"))
    return "\n".join(out)


def burst_table(rows, rate):
    out = ["| N in the room | server | burst | log-ons done | took | log-ons/s | server CPU | p50 / p99 alone (ms) | "
           "p50 / p99 / p99.9 during the burst (ms) | p99 ratio | dropped |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        ratio = r["burst_p99"] / r["alone_p99"] if r["alone_p99"] else 0
        out.append("| %d | %s | %d | %d | %.1f s | %.0f | %.1f s | %.2f / %.2f | %.2f / %.2f / %.2f | %.2fx | %d%s |" % (
            r["members"], r["target"], r["burst"], r["burst_ready"], r["burst_seconds"],
            r["burst_ready"] / r["burst_seconds"] if r["burst_seconds"] else 0, r["burst_cpu"], r["alone_p50"],
            r["alone_p99"], r["burst_p50"], r["burst_p99"], r["burst_p999"], ratio, r["dropped"],
            "" if r["complete"] else " (incomplete)"))
    return "\n".join(out) + "\n(latency: %s a second, as the room's members hear it)" % (
        "bids (wgserver) or lines (IRC) at %g" % rate)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--members", default="100,1000,5000,10000", help="comma-separated N")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=4.0, help="each closed-loop and fixed-rate phase")
    parser.add_argument("--rate", type=float, default=100.0, help="lines a second of the fixed-rate phase")
    parser.add_argument("--window", type=int, default=64, help="lines unanswered in the closed loop")
    parser.add_argument("--threads", type=int, default=6, help="the load generator's member threads")
    parser.add_argument("--peers", default="ngircd,inspircd", help="comma-separated; empty for wgserver alone")
    parser.add_argument("--wgserver", help="a wgserver binary to measure instead of building one")
    parser.add_argument("--module", help="the module library with --wgserver")
    parser.add_argument("--load", help="the fanout_load binary (default: the bench build's)")
    parser.add_argument("--gavelry-arg", action="append", default=[], help="one more wgserver argument")
    parser.add_argument("--strace", action="store_true",
                        help="one more closed loop per server under strace -c: deliveries per send call")
    parser.add_argument("--burst", type=int, default=0,
                        help="a log-on burst of this many users instead of the rounds")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--compare-arg", action="append", default=[],
                        help="a second wgserver beside the first, measured in the same rounds, with this argument")
    parser.add_argument("--smaps", help="keep each server's /proc/PID/smaps before and after the log-ons here")
    parser.add_argument("--keep-journal", help="copy wgserver's journal/ here before the run's files go")
    parser.add_argument("--max-seconds", type=float, default=3600)
    args = parser.parse_args()
    members = [max(1, min(int(x), 20000)) for x in args.members.split(",") if x]
    args.burst = max(0, min(args.burst, 20000))

    # Whatever happens, everything stops.
    servers = []

    start_watchdog("fanout_peers", args.max_seconds, servers)

    peers = [p for p in args.peers.split(",") if p]
    have = {"ngircd": lambda: ensure_package("ngircd", "/usr/sbin/ngircd"),
            "inspircd": lambda: ensure_package("inspircd", "/usr/sbin/inspircd")}
    peers = [p for p in peers if have[p]()]
    binary, module = build(args)
    if not args.load:
        args.load = BUILD / "bin" / "fanout_load"
    raise_nofile((max(members) + args.burst) * (len(peers) + 1 + len(args.compare_arg[:1])) * 2 + 4096)
    print("machine: %d cores, load average %s" % (os.cpu_count(), " ".join("%.2f" % x for x in os.getloadavg())),
          file=sys.stderr)
    rows = []
    soft_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    starters = [lambda work, n: start_wgserver(args, binary, module, work, n, hard_limit)]
    if args.compare_arg:
        other = "wgserver" + "".join(args.compare_arg).replace("-", "_")
        starters.append(lambda work, n: start_wgserver(args, binary, module, work, n, hard_limit, other,
                                                       args.compare_arg))
    if "ngircd" in peers:
        starters.append(lambda work, n: start_ngircd(args, work, n, hard_limit))
    if "inspircd" in peers:
        starters.append(lambda work, n: start_inspircd(args, work, n, hard_limit))
    for n in members:
        # The load generator holds N descriptors a server: where the limit
        # (which this process may not be able to raise) is too low for all of
        # them at once, the servers are measured in turn, each on its own.
        at_once = max(1, min(len(starters), (soft_limit - 512) // (n + args.burst + 8)))
        groups = [starters[i:i + at_once] for i in range(0, len(starters), at_once)]
        if len(groups) > 1:
            print("N=%d: descriptor limit %d: %d server(s) at a time" % (n, soft_limit, at_once), file=sys.stderr)
        for group in groups:
            work = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-fanout-"))
            servers.clear()
            try:
                for start in group:
                    servers.append(start(work, n))
                cmd = [str(args.load), "--members", str(n), "--rounds", str(args.rounds), "--seconds",
                       str(args.seconds), "--rate", str(args.rate), "--window", str(args.window), "--threads",
                       str(args.threads), "--max-seconds", str(min(args.max_seconds, 1800)),
                       # Every join is announced to the whole room: log-on time grows with N².
                       "--logon-seconds", str(max(300, n * 0.1))]
                if args.strace:
                    cmd += ["--strace-dir", str(work)]
                if args.burst:
                    cmd += ["--burst", str(args.burst)]
                if args.smaps:
                    smaps = pathlib.Path(args.smaps) / ("N%d" % n)
                    smaps.mkdir(parents=True, exist_ok=True)
                    cmd += ["--smaps-dir", str(smaps)]
                for s in servers:
                    cmd += ["--target", s.target()]
                print("N=%d: %s" % (n, " ".join(s.name for s in servers)), file=sys.stderr)
                result = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
                for line in result.stdout.splitlines():
                    if line.startswith("{"):
                        rows.append(json.loads(line))
                if result.returncode != 0:
                    print("N=%d: fanout_load exited %d" % (n, result.returncode), file=sys.stderr)
            finally:
                for s in servers:
                    s.stop()
                if args.keep_journal and (work / "gavelry" / "journal").is_dir():
                    shutil.copytree(work / "gavelry" / "journal", pathlib.Path(args.keep_journal) / ("N%d" % n),
                                    dirs_exist_ok=True)
                shutil.rmtree(work, ignore_errors=True)
        if args.burst:
            print(burst_table(rows, args.rate), flush=True)
        else:
            print(table(rows, args.rate), flush=True)
    print("machine after: load average %s" % " ".join("%.2f" % x for x in os.getloadavg()), file=sys.stderr)


if __name__ == "__main__":
    main()

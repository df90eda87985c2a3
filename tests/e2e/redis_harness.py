"""A redis-server for end-to-end tests: on a free loopback port, in a
directory of its own, killed (as a crash would) and started again on the
same port and data when a test asks."""
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time

import live_harness as live

REDIS = shutil.which("redis-server")
REDIS_CLI = shutil.which("redis-cli")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def redis_has_tls():
    """Whether redis-server was built with TLS: it takes --tls-port, then stops
    at the bad --port after it (else at --tls-port itself)."""
    done = subprocess.run([REDIS, "--tls-port", "0", "--port", "not-a-port"], capture_output=True, text=True,
                          timeout=live.TIMEOUT)
    return "not-a-port" in done.stdout + done.stderr and "tls-port" not in done.stdout + done.stderr


def make_certificates(folder, names):
    """A CA (ca.crt), another (other.crt), and a server certificate and key
    (server.crt, server.key) the first signs for `names` ("DNS:localhost"),
    made by the openssl command."""
    folder = pathlib.Path(folder)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    (folder / "names.ext").write_text("subjectAltName=%s\n" % names)
    for args in (["req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=test-ca", "-days", "2"],
                 ["req", "-x509", *key, "-keyout", "other.key", "-out", "other.crt", "-subj", "/CN=other", "-days", "2"],
                 ["req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=redis"],
                 ["x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                  "-out", "server.crt", "-days", "2", "-extfile", "names.ext"]):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=live.TIMEOUT)
    return folder


class RedisServer:
    """redis-server on a free loopback port, in a directory of its own;
    `durable`: every write on disk before its reply (appendfsync always);
    `tls`: a folder of make_certificates(), the port then a TLS one (and no
    other), clients not asked for certificates."""

    def __init__(self, *extra, durable=False, tls=None):
        self.dir = tempfile.mkdtemp(prefix="gavelry-redis-")
        self.port = free_port()
        self.tls = pathlib.Path(tls) if tls else None
        ports = ["--port", str(self.port)]
        if self.tls:
            ports = ["--port", "0", "--tls-port", str(self.port), "--tls-cert-file", str(self.tls / "server.crt"),
                     "--tls-key-file", str(self.tls / "server.key"), "--tls-ca-cert-file", str(self.tls / "ca.crt"),
                     "--tls-auth-clients", "no"]
        self.args = [REDIS, *ports, "--bind", "127.0.0.1", "--save", "", "--dir", self.dir,
                     "--appendonly", "yes" if durable else "no", "--appendfsync", "always", *extra]
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + live.TIMEOUT
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("redis-server did not listen on %d" % self.port)

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def stop(self):
        self.kill()
        shutil.rmtree(self.dir, True)

    def cli(self, *args):
        """A command by redis-cli; its output lines."""
        tls = ["--tls", "--cacert", str(self.tls / "ca.crt")] if self.tls else []
        done = subprocess.run([REDIS_CLI, "-p", str(self.port), *tls, *args], capture_output=True, text=True,
                              timeout=live.TIMEOUT)
        return done.stdout.splitlines()


class Sentinel(RedisServer):
    """A Sentinel watching the master on `master_port` as `name`, deciding
    alone (a quorum of 1) half a second after the master stops answering."""

    def __init__(self, name, master_port):
        folder = tempfile.mkdtemp(prefix="gavelry-sentinel-")
        config = pathlib.Path(folder) / "sentinel.conf"
        config.write_text("sentinel monitor %s 127.0.0.1 %d 1\nsentinel down-after-milliseconds %s 500\n"
                          "sentinel failover-timeout %s 10000\n" % (name, master_port, name, name))
        self.dir = folder
        self.port = free_port()
        self.tls = None
        # It reads its monitors from the file, given first, and rewrites it.
        self.args = [REDIS, str(config), "--sentinel", "--port", str(self.port), "--bind", "127.0.0.1", "--dir", folder]
        self.proc = None
        self.start()

"""A redis-server for end-to-end tests: on a free loopback port, in a
directory of its own, killed (as a crash would) and started again on the
same port and data when a test asks."""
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


class RedisServer:
    """redis-server on a free loopback port, in a directory of its own;
    `durable`: every write on disk before its reply (appendfsync always)."""

    def __init__(self, *extra, durable=False):
        self.dir = tempfile.mkdtemp(prefix="gavelry-redis-")
        self.port = free_port()
        self.args = [REDIS, "--port", str(self.port), "--bind", "127.0.0.1", "--save", "", "--dir", self.dir,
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
        done = subprocess.run([REDIS_CLI, "-p", str(self.port), *args], capture_output=True, text=True,
                              timeout=live.TIMEOUT)
        return done.stdout.splitlines()



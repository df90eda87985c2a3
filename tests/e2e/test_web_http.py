"""The web endpoint's HTTP side: the page's files with their types and
security headers, nothing outside the web root, and HTTPS/WSS with a
certificate; bad settings stop the server with a clear message."""
import asyncio
import json
import os
import pathlib
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

import websockets

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402


def http(port, request, tls=False):
    """Sends one raw request; returns (status, headers, body) of the answer."""
    s = lh.raw_connect(port)
    if tls:
        s = insecure_context().wrap_socket(s, server_hostname="127.0.0.1")
    s.sendall(request.encode("latin-1"))
    data = lh.read_to_close(s)
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def get(port, target, method="GET", tls=False):
    return http(port, "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (method, target, port),
                tls=tls)


def insecure_context():
    # The test's own self-signed certificate.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def web_port(server):
    line = server.wait_console(r"listening on 127\.0\.0\.1:(\d+) \(web\)")
    return int(re.search(r":(\d+) \(web\)", line).group(1))


class StaticFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A copy of the page with traps around it: a secret beside the root,
        # a link out of it, a hidden file and a file of a type not served.
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-web-"))
        cls.root = cls.tmp / "root"
        shutil.copytree(lh.SOURCE_DIR / "web", cls.root)
        (cls.tmp / "secret.txt").write_text("SECRET-OUTSIDE\n")
        (cls.root / "outside.txt").symlink_to(cls.tmp / "secret.txt")
        (cls.root / ".hidden.txt").write_text("SECRET-HIDDEN\n")
        (cls.root / "notes.md").write_text("SECRET-TYPE\n")
        cls.server = lh.Server(lh.make_data_dir(), "--web-port", "0", "--web-root", str(cls.root))
        try:
            cls.port = web_port(cls.server)
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_files_come_with_their_type_and_the_security_headers(self):
        cases = [("/", "text/html; charset=utf-8", b"<!doctype html>"),
                 ("/index.html?v=1", "text/html; charset=utf-8", b"<!doctype html>"),
                 ("/app.js", "text/javascript; charset=utf-8", b"use strict"),
                 ("/style.css", "text/css; charset=utf-8", b"--accent"),
                 ("/favicon.svg", "image/svg+xml", b"<svg")]
        for target, content_type, start in cases:
            with self.subTest(target):
                status, headers, body = get(self.port, target)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], content_type)
                self.assertIn(start, body)
                self.assertIn("default-src 'self'", headers["content-security-policy"])
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["x-frame-options"], "DENY")
                self.assertEqual(headers["referrer-policy"], "no-referrer")

    def test_head_gives_the_length_without_the_body(self):
        status, headers, body = get(self.port, "/app.js", method="HEAD")
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["content-length"]), (self.root / "app.js").stat().st_size)
        self.assertEqual(body, b"")

    def test_nothing_outside_the_root_or_unlisted_is_served(self):
        cases = ["/../secret.txt", "/..%2fsecret.txt", "/%2e%2e/secret.txt", "//secret.txt", "/./index.html",
                 "/outside.txt", "/.hidden.txt", "/notes.md", "/missing.html", "/index.html/..", "\\..\\secret.txt",
                 "/root/../secret.txt", "*"]
        for target in cases:
            with self.subTest(target):
                status, _, body = get(self.port, target)
                self.assertIn(status, (400, 404))
                self.assertNotIn(b"SECRET", body)

    def test_other_methods_and_oversized_requests_are_refused(self):
        status, headers, _ = get(self.port, "/", method="POST")
        self.assertEqual(status, 405)
        self.assertEqual(headers["allow"], "GET, HEAD")
        status, _, _ = http(self.port, "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: %s\r\n\r\n" % ("a" * 20000))
        self.assertEqual(status, 413)
        self.assertIsNone(self.server.proc.poll())


def make_certificate(directory):
    assert shutil.which("openssl"), "the openssl command is needed for the TLS tests (apt-get install openssl)"
    cert, key = directory / "cert.pem", directory / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=60)
    return cert, key


class Tls(unittest.TestCase):
    def test_https_and_wss_with_a_certificate(self):
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-tls-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        cert, key = make_certificate(tmp)
        server = lh.Server(lh.make_data_dir(), "--web-port", "0", "--tls-cert", str(cert), "--tls-key", str(key))
        self.addCleanup(server.stop)
        port = web_port(server)
        self.assertIn("https://127.0.0.1:%d/" % port, server.wait_console(r"web page: "))
        status, headers, body = get(port, "/", tls=True)
        self.assertEqual(status, 200)
        self.assertIn(b"<!doctype html>", body)

        async def hello(origin):
            async with websockets.connect("wss://127.0.0.1:%d/ws" % port, ssl=insecure_context(),
                                          origin=origin) as ws:
                return json.loads(await asyncio.wait_for(ws.recv(), lh.TIMEOUT))["type"]
        self.assertEqual(asyncio.run(hello("https://127.0.0.1:%d" % port)), "hello")
        # The page's origin is https now; an http one is another site's.
        with self.assertRaises(websockets.exceptions.InvalidStatusCode) as refused:
            asyncio.run(hello("http://127.0.0.1:%d" % port))
        self.assertEqual(refused.exception.status_code, 403)
        # Plain HTTP to the TLS port gets no page.
        s = lh.raw_connect(port)
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertNotIn(b"doctype", lh.read_to_close(s))
        s.close()


class BadSettings(unittest.TestCase):
    def test_bad_web_settings_stop_the_server_with_a_message(self):
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="gavelry-bad-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        cert, key = make_certificate(tmp)
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        self.addCleanup(busy.close)
        cases = [
            (["--tls-cert", str(cert)], r"--tls-key FILE must be given too"),
            (["--tls-cert", str(cert), "--tls-key", str(tmp / "none.pem")], r"--tls-key .*none\.pem"),
            (["--tls-cert", str(tmp / "none.pem"), "--tls-key", str(key)], r"--tls-cert .*none\.pem"),
            (["--web-port", "70000"], r"--web-port: '70000' is not a port number"),
            (["--web-origin", "ftp://x"], r"--web-origin: 'ftp://x' is not an origin"),
            (["--web-root", str(tmp)], r"web root .* has no index\.html"),
            (["--web-port", str(busy.getsockname()[1])], r"cannot listen on 127\.0\.0\.1:%d" % busy.getsockname()[1]),
            (["--demo-bidders", "9"], r"--demo-bidders: '9' is not a number from 0 to 8"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args)):
                done = subprocess.run([lh.WGSERVER, "--dir", str(lh.make_data_dir()), "--telnet-port", "0", *args],
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=lh.TIMEOUT)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr, message)


if __name__ == "__main__":
    unittest.main()

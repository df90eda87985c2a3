"""The lots' pictures: served by lot number alone with their type, the size
limit, validators and the page's security headers; a missing, oversized or
misnamed file is no picture, a bad one is named on the console; and in
headless Chromium the lot card and the lots list show them, axe-core clean."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import live_harness as lh  # noqa: E402
import test_web_browser as wb  # noqa: E402
from test_web_http import get, http, web_port  # noqa: E402

LIMIT = 512 * 1024
PNG = (lh.SOURCE_DIR / "data" / "images" / "101.png").read_bytes()
# The first bytes are what makes a picture here; the rest is filler.
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + b"j" * 300
WEBP = b"RIFF\x2c\x01\x00\x00WEBPVP8 " + b"w" * 300


def conditional(port, target, header):
    return http(port, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\nConnection: close\r\n\r\n"
                % (target, port, header))


class PictureRoute(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = lh.make_data_dir()
        images = cls.data / "images"
        for old in images.iterdir():
            old.unlink()
        (images / "1.png").write_bytes(PNG)
        (images / "2.jpg").write_bytes(JPEG)
        (images / "3.webp").write_bytes(WEBP)
        (images / "4.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"p" * LIMIT)   # one byte over
        (images / "5.png").write_bytes(b"GIF89a" + b"g" * 100)              # not a picture of ours
        (images / "6.jpg").write_bytes(PNG)                                  # a PNG named as a JPEG
        (images / "7.webp").write_bytes(b"RIFF\x2c\x01\x00\x00AVI " + b"a" * 50)
        (images / "8.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"p" * (LIMIT - 8))   # just at the limit
        (cls.data / "secret.png").write_bytes(b"\x89PNG\r\n\x1a\nSECRET")
        (images / "9.webp").write_bytes(WEBP)                                # replaced by a test
        os.mkfifo(images / "10.png")                                         # opening it would wait
        (images / "32767.png").write_bytes(PNG)
        cls.server = lh.Server(cls.data, "--web-port", "0")
        try:
            cls.port = web_port(cls.server)
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_pictures_come_with_their_type_validators_and_the_security_headers(self):
        cases = [("/pictures/1", "image/png", PNG), ("/pictures/2", "image/jpeg", JPEG),
                 ("/pictures/3?v=9", "image/webp", WEBP), ("/pictures/8", "image/png", None),
                 ("/pictures/32767", "image/png", PNG)]
        for target, content_type, body in cases:
            with self.subTest(target):
                status, headers, got = get(self.port, target)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], content_type)
                self.assertEqual(got, body if body is not None else (self.data / "images" / "8.png").read_bytes())
                self.assertEqual(int(headers["content-length"]), len(got))
                self.assertRegex(headers["etag"], r'^"[0-9a-f]+-[0-9a-f]+"$')
                self.assertRegex(headers["last-modified"], r"^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$")
                self.assertEqual(headers["cache-control"], "no-cache")
                self.assertIn("default-src 'self'", headers["content-security-policy"])
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["x-frame-options"], "DENY")
                self.assertEqual(headers["referrer-policy"], "no-referrer")
        status, headers, body = get(self.port, "/pictures/2", method="HEAD")
        self.assertEqual((status, int(headers["content-length"]), body), (200, len(JPEG), b""))

    def test_oversized_misnamed_and_non_pictures_are_not_served_and_are_named_on_the_console(self):
        for lot in (4, 5, 6, 7, 10, 99):
            with self.subTest(lot):
                status, headers, body = get(self.port, "/pictures/%d" % lot)
                self.assertEqual(status, 404)
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertNotIn("etag", headers)
        # Told once, at the start, whatever the requests since.
        for pattern in (r"web: images/4\.png: 524296 bytes, over the 524288-byte limit for a lot picture; "
                        r"lot 4 is shown without a picture",
                        r"web: images/5\.png: not a PNG picture: it begins 47 49 46 38 39 61 67 67, where a PNG "
                        r"file begins 89 50 4E 47",
                        r"web: images/6\.jpg: not a JPEG picture: it is a PNG one; name it \.png",
                        r"web: images/7\.webp: not a WebP picture"):
            self.server.wait_console(pattern)
            self.assertEqual(len(re.findall(pattern, self.server.console_text())), 1, pattern)
        self.assertNotIn("images/1.png", self.server.console_text())

    def test_only_a_lot_number_reaches_the_file_system(self):
        cases = ["/pictures/../secret.png", "/pictures/..%2fsecret.png", "/pictures/%2e%2e/secret.png",
                 "/pictures/secret", "/pictures/01", "/pictures/1.png", "/pictures/1/", "/pictures/1/x",
                 "/pictures/-1", "/pictures/+1", "/pictures/32768", "/pictures/99999999999", "/pictures/",
                 "/pictures/1%00", "/pictures/%31", "/pictures//1", "/images/1.png"]
        for target in cases:
            with self.subTest(target):
                status, _, body = get(self.port, target)
                self.assertIn(status, (400, 404))
                self.assertNotIn(b"SECRET", body)
                self.assertNotIn(b"PNG", body)

    def test_a_current_copy_gets_304_and_a_replaced_picture_a_new_tag(self):
        path = self.data / "images" / "9.webp"
        _, first, _ = get(self.port, "/pictures/9")
        for header in ("If-None-Match: %s" % first["etag"], "If-None-Match: \"x\", W/%s" % first["etag"],
                       "If-None-Match: *", "If-Modified-Since: %s" % first["last-modified"]):
            with self.subTest(header):
                status, headers, body = conditional(self.port, "/pictures/9", header)
                self.assertEqual(status, 304)
                self.assertEqual(body, b"")
                self.assertEqual(headers["etag"], first["etag"])
                self.assertIn("default-src 'self'", headers["content-security-policy"])
        for header in ('If-None-Match: "other"', "If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"):
            with self.subTest(header):
                self.assertEqual(conditional(self.port, "/pictures/9", header)[0], 200)
        # A new picture in its place: the old tag no longer matches.
        replaced = WEBP + b"more"
        path.write_bytes(replaced)
        stat = path.stat()
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 2_000_000_000))
        status, headers, body = conditional(self.port, "/pictures/9", "If-None-Match: %s" % first["etag"])
        self.assertEqual((status, body), (200, replaced))
        self.assertNotEqual(headers["etag"], first["etag"])
        # A picture gone is gone at once.
        path.unlink()
        self.assertEqual(get(self.port, "/pictures/9")[0], 404)


class PicturesOnThePage(unittest.TestCase):
    def setUp(self):
        chromium = wb.find_chromium()
        self.assertTrue(chromium, "Chromium is missing: apt-get install chromium, or set CHROMIUM to its path")
        self.assertTrue(shutil.which("node"), "node is missing: apt-get install nodejs")
        wb.ensure_playwright()
        self.env = dict(os.environ, CHROMIUM=chromium)

    def test_the_card_and_the_list_show_the_picture_and_a_lot_without_one_stays_text(self):
        data = lh.make_data_dir({"CALLSEC": "1"}, items=["101,20,Sysop,Oak writing desk",
                                                         "102,10,Sysop,Blue wool afghan",
                                                         "103,5,Sysop,Brass lantern"])
        (data / "images" / "102.png").unlink()
        (data / "images" / "103.png").write_bytes(b"not a picture at all")
        wb.add_user(data, "Ann", "browser-pass-1", "--operator")
        server = lh.Server(data, "--web-port", "0")
        self.addCleanup(server.stop)
        port = web_port(server)
        server.wait_console(r"web: images/103\.png: not a PNG picture")
        server.wait_hooked()
        shots = os.environ.get("GAVELRY_SCREENSHOTS")
        command = ["node", str(wb.BROWSER_DIR / "lot_pictures.mjs"), "--url", "http://127.0.0.1:%d/" % port,
                   "--user", "Ann", "--password", "browser-pass-1", "--with-picture", "Oak writing desk",
                   "--without", "Blue wool afghan"] + (["--screenshots", shots] if shots else [])
        done = subprocess.run(command, cwd=wb.BROWSER_DIR, env=self.env, capture_output=True, text=True,
                              timeout=wb.BROWSER_TIMEOUT)
        lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
        self.assertTrue(lines, "no result from the browser run:\n%s\n%s" % (done.stdout, done.stderr))
        result = json.loads(lines[-1])
        self.assertTrue(result.get("ok"), "browser run failed: %s\n%s" % (result.get("error"), done.stderr))
        self.assertEqual(server.stop(), 0, server.console_text())


if __name__ == "__main__":
    unittest.main()

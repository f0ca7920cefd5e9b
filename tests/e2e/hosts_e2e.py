"""End-to-end: answers as busy real hosts give them.

A loopback server answers compressed bodies (gzip only, deflate, br), a corrupt gzip body,
a decompression bomb (small as sent, far past the 64 MiB a body may have once decoded), a
redirect without a Location (the answer, as a browser shows it) and a chain of twenty
redirects. The crawl must read the links inside the compressed pages, report the corrupt
body and the bomb as broken with their reasons, give each page's decoded size with the
size as sent beside it, and offer no coding to a HEAD check. Its robots.txt answered 5xx or
not at all refuses the host for the crawl, a 4xx allows it all.
"""
import ctypes
import ctypes.util
import gzip
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import cli_e2e

BINARY = None
DEADLINE = time.monotonic() + 300  # the server stops by itself after this


def brotli_compress(data):
    # Debian's brotli runtime, through ctypes: no Python package needed.
    lib = ctypes.CDLL(ctypes.util.find_library("brotlienc") or "libbrotlienc.so.1")
    lib.BrotliEncoderMaxCompressedSize.restype = ctypes.c_size_t
    lib.BrotliEncoderMaxCompressedSize.argtypes = [ctypes.c_size_t]
    size = ctypes.c_size_t(lib.BrotliEncoderMaxCompressedSize(len(data)))
    out = ctypes.create_string_buffer(size.value)
    lib.BrotliEncoderCompress.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_size_t, ctypes.c_char_p,
                                          ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p]
    if not lib.BrotliEncoderCompress(5, 22, 1, len(data), data, ctypes.byref(size), out):
        raise RuntimeError("brotli failed")
    return out.raw[:size.value]


def page(title, *links):
    body = "".join('<a href="%s">%s</a>\n' % (link, link) for link in links)
    return ("<html><head><title>%s</title></head><body>\n%s%s</body></html>\n"
            % (title, body, "<p>" + "filler " * 400 + "</p>\n")).encode()


INDEX = page("Start", "/gzip-only.html", "/deflate.html", "/br.html", "/corrupt.html",
             "/bomb.html", "/noloc.html", "/chain/0")
GZIP_PAGE = page("Gzip", "/from-gzip.html")
DEFLATE_PAGE = page("Deflate", "/from-deflate.html")
BR_PAGE = page("Brotli", "/from-br.html")
NOLOC_PAGE = page("Moved, but where?", "/behind-noloc.html")
_bad = bytearray(gzip.compress(page("Corrupt")))
_bad[len(_bad) // 2:len(_bad) // 2 + 8] = b"\xff" * 8
CORRUPT = bytes(_bad)
# 80 MiB of the same byte: some 80 KiB sent.
BOMB = zlib.compress(b"<" * (80 << 20), 9)
BOMB_GZ = gzip.compress(zlib.decompress(BOMB), 9)
COMPRESSED = {
    "/gzip-only.html": ("gzip", gzip.compress(GZIP_PAGE)),
    "/deflate.html": ("deflate", zlib.compress(DEFLATE_PAGE)),
    "/br.html": ("br", brotli_compress(BR_PAGE)),
    "/corrupt.html": ("gzip", CORRUPT),
    "/bomb.html": ("gzip", BOMB_GZ),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = []  # (method, path, Accept-Encoding)
    robots_status = 404  # None: the connection closes without an answer
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        accept = self.headers.get("Accept-Encoding")
        with Handler.lock:
            Handler.seen.append((self.command, self.path, accept))
        offered = [c.strip() for c in (accept or "").split(",")]
        if self.path == "/robots.txt":
            status = Handler.robots_status
            if status is None:  # no answer at all
                self.close_connection = True
                self.connection.shutdown(2)
                return
            return self.send(status, b"User-agent: *\nDisallow: /deflate.html\nCrawl-delay: 1\n")
        if self.path == "/":
            return self.send(200, INDEX)
        if self.path in COMPRESSED:
            coding, body = COMPRESSED[self.path]
            # A host that has the page compressed only.
            if coding not in offered:
                return self.send(406, b"not acceptable")
            return self.send(200, body, [("Content-Encoding", coding), ("Vary", "Accept-Encoding")])
        if self.path == "/noloc.html":
            return self.send(302, NOLOC_PAGE)
        if self.path.startswith("/chain/"):
            n = int(self.path.rsplit("/", 1)[1])
            if n < 20:
                return self.send(302, b"", [("Location", "/chain/%d" % (n + 1))])
            return self.send(200, page("End of the chain"))
        if self.path.startswith("/from-") or self.path.startswith("/behind-"):
            return self.send(200, page(self.path))
        return self.send(404, b"none")


def serve():
    return cli_e2e.serve_until(Handler, DEADLINE)


class CompressedAnswers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="arbormap-hosts-")
        Handler.seen = []
        self.server = serve()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def check(self, *args):
        env = dict(os.environ)
        env["ARBORMAP_HOME"] = os.path.join(self.dir, "home")
        env.pop("ARBORMAP_TRACE", None)
        return subprocess.run([BINARY, "check", "--format", "json", *args, self.url], env=env,
                              capture_output=True, text=True, timeout=120, cwd=self.dir)

    def crawl(self, *args):
        r = self.check(*args)
        self.assertIn(r.returncode, (0, 3), r.stderr)
        return json.loads(r.stdout)

    def test_compressed_pages_are_read_and_bad_ones_say_why(self):
        for args in ([], ["--connections", "4", "--keep-alive"]):
            with self.subTest(args=args):
                Handler.seen = []
                data = self.crawl(*args)
                pages = {p["url"]: p for p in data["pagesRead"]}
                base = self.url.rstrip("/")
                # The links inside the compressed pages were found and followed.
                for name in ("/from-gzip.html", "/from-deflate.html", "/from-br.html",
                             "/behind-noloc.html"):
                    self.assertIn(base + name, pages, name)
                for name, plain in (("/gzip-only.html", GZIP_PAGE),
                                    ("/deflate.html", DEFLATE_PAGE), ("/br.html", BR_PAGE)):
                    p = pages[base + name]
                    self.assertEqual(p["size"], len(plain), name)
                    self.assertEqual(p["transferredSize"], len(COMPRESSED[name][1]), name)
                    self.assertEqual(p["status"], 200, name)
                self.assertNotIn("transferredSize", pages[self.url])
                # The redirect with nowhere to go is a page of status 302.
                self.assertEqual(pages[base + "/noloc.html"]["status"], 302)
                # Twenty redirects are followed.
                self.assertIn(base + "/chain/20", pages)
                broken = {b["url"]: b for b in data["brokenLinks"]}
                self.assertEqual(sorted(broken), [base + "/bomb.html", base + "/corrupt.html"])
                self.assertTrue(broken[base + "/corrupt.html"]["error"]
                                .startswith("Corrupt gzip body"),
                                broken[base + "/corrupt.html"])
                self.assertEqual(broken[base + "/bomb.html"]["error"],
                                 "Decoded body larger than 67108864 bytes")
                for method, path, accept in Handler.seen:
                    self.assertEqual(accept, "gzip, deflate, br", (method, path))

    def test_external_checks_offer_no_coding(self):
        # A HEAD check reads no body: nothing to decode, nothing offered.
        site = os.path.join(self.dir, "site.html")
        with open(site, "w") as f:
            f.write('<a href="%sgzip-only.html">x</a>' % self.url)
        env = dict(os.environ)
        env["ARBORMAP_HOME"] = os.path.join(self.dir, "home")
        r = subprocess.run([BINARY, "check", "--check-external", "--format", "json", site],
                           env=env, capture_output=True, text=True, timeout=120, cwd=self.dir)
        self.assertIn(r.returncode, (0, 3), r.stderr)
        # Its 406 to HEAD is asked again with GET, which offers none either.
        self.assertEqual([(m, a) for m, _, a in Handler.seen], [("HEAD", None), ("GET", None)])


class RobotsAnswers(unittest.TestCase):
    """What a host's answer to /robots.txt means for the rest of the crawl."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="arbormap-robots-")
        Handler.seen = []
        self.server = serve()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def tearDown(self):
        Handler.robots_status = 404
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_file_missing_failing_or_silent(self):
        # The answer's status (None: no answer at all) and what it means for the host.
        cases = [(200, "file"), (404, "allow"), (403, "allow"), (500, "deny"), (503, "deny"),
                 (None, "deny")]
        for status, meaning in cases:
            with self.subTest(status=status):
                Handler.robots_status = status
                Handler.seen = []
                env = dict(os.environ)
                env["ARBORMAP_HOME"] = os.path.join(self.dir, "home")
                r = subprocess.run([BINARY, "check", "--robots", "--format", "json", self.url],
                                   env=env, capture_output=True, text=True, timeout=120,
                                   cwd=self.dir)
                paths = [p for _, p, _ in Handler.seen]
                # Asked once, before anything else of the host.
                self.assertEqual(paths[:1], ["/robots.txt"])
                self.assertEqual(paths.count("/robots.txt"), 1)
                if meaning == "deny":
                    # Not even the start page: the crawl says its rules refuse it.
                    self.assertEqual(paths, ["/robots.txt"])
                    self.assertEqual(r.returncode, 1)
                    self.assertIn("the crawl rules refuse it", r.stderr)
                    continue
                self.assertIn(r.returncode, (0, 3), r.stderr)
                if meaning == "file":
                    self.assertNotIn("/deflate.html", paths)
                    self.assertIn("/gzip-only.html", paths)
                else:
                    self.assertIn("/deflate.html", paths)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

"""End-to-end tests of incremental crawls. A scan with the --store of a
finished one asks each page it read conditionally (If-None-Match from the
ETag, If-Modified-Since from Last-Modified) of a server that counts them and
answers 304, and writes the outline and report a full crawl writes; with
--check-external a good result younger than --cache-age is not asked again,
a failure always is. --cache-age's values are checked whether or not the
program has a store; the rest is skipped without --store."""
import hashlib
import json
import os
import subprocess
import sys
import threading
import unittest

import cli_e2e
from cli_e2e import QuietHandler, QuietServer, Workspace, untimed
from check_e2e import ExternalHandler  # /good answers 200, anything else 404

BINARY = cli_e2e.BINARY
DATE = "Tue, 14 Nov 2023 22:13:20 GMT"

SITE = {
    "/": '<html><head><title>Home</title></head><body>\n'
         '<a href="a.html">A</a> <a href="b.html#part">B</a>\n'
         '<a href="dated.html">Dated</a> <a href="missing.html">Missing</a>\n'
         '<img src="pic.gif"> <a href="{ext}/good">Good</a> <a href="{ext}/bad">Bad</a>\n'
         '</body></html>\n',
    "/a.html": '<title>A</title><a href="sub/c.html">C</a>',
    "/b.html": '<title>B</title><p id="part">b</p><a href="./">Home</a>',
    "/sub/c.html": '<title>C</title><a href="../a.html">A</a>',
    "/dated.html": '<title>Dated</title>',
    "/pic.gif": "GIF89a",
}
# Pages that answer with a Last-Modified only, no ETag.
DATED_ONLY = {"/dated.html"}


class SiteHandler(QuietHandler):
    def do_GET(self):
        server = self.server
        path = self.path.split("#")[0]
        body = server.pages.get(path)
        inm = self.headers.get("If-None-Match")
        ims = self.headers.get("If-Modified-Since")
        with server.lock:
            server.requests += 1
            if inm or ims:
                server.conditional.append(path)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = body.encode()
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:12]
        has_etag = path not in DATED_ONLY
        fresh = (inm == etag) if (inm and has_etag) else (not inm and ims == DATE)
        if fresh:
            with server.lock:
                server.not_modified.append(path)
            self.send_response(304)
            if has_etag:
                self.send_header("ETag", etag)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "image/gif" if path.endswith(".gif") else "text/html")
        self.send_header("Content-Length", str(len(data)))
        if has_etag:
            self.send_header("ETag", etag)
        self.send_header("Last-Modified", DATE)
        self.end_headers()
        self.wfile.write(data)


def serve(handler):
    server = QuietServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.lock = threading.Lock()
    server.requests = 0
    server.conditional = []
    server.not_modified = []
    server.paths = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stop(server):
    server.shutdown()
    server.server_close()


def has_store():
    r = subprocess.run([BINARY, "scan", "--help"], capture_output=True, text=True, timeout=30)
    return "--store" in r.stdout + r.stderr


class CacheAgeValues(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")

    def tearDown(self):
        self.ws.cleanup()

    def run_check(self, *args):
        return subprocess.run([BINARY, "check", *args], env=self.ws.env(), cwd=self.ws.dir,
                              capture_output=True, text=True, timeout=60)

    def test_bad_values_are_bad_usage_good_ones_are_taken(self):
        site = "file://" + self.ws.site + "/"
        for value in ("", "3w", "1.5h", "-1", "1D", "d", "10 m"):
            with self.subTest(value=value):
                r = self.run_check("--cache-age", value, site)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("arbormap: error: --cache-age takes a whole number of seconds",
                              r.stderr)
                r = self.ws.run(site, "--cache-age", value)
                self.assertEqual(r.returncode, 2, r.stderr)
        plain = self.run_check(site)
        for value in ("0", "90", "90s", "15m", "12h", "7d"):
            with self.subTest(value=value):
                r = self.run_check("--cache-age", value, site)
                self.assertEqual(r.returncode, plain.returncode, r.stderr)
                self.assertEqual(untimed(r.stdout), untimed(plain.stdout))


class IncrementalScan(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        self.ext = serve(ExternalHandler)
        ext_url = "http://127.0.0.1:%d" % self.ext.server_address[1]
        self.www = serve(SiteHandler)
        self.www.pages = {p: t.replace("{ext}", ext_url) for p, t in SITE.items()}
        self.url = "http://127.0.0.1:%d/" % self.www.server_address[1]
        self.store = os.path.join(self.ws.dir, "store")

    def tearDown(self):
        stop(self.www)
        stop(self.ext)
        self.ws.cleanup()

    def scan(self, *extra):
        report = os.path.join(self.ws.out, "report.json")
        with self.www.lock:
            self.www.requests = 0
            self.www.conditional = []
            self.www.not_modified = []
        with self.ext.lock:
            self.ext.paths = []
        r = self.ws.run(self.url, "--check-external", "--report", report, "--quiet", *extra)
        with open(report) as f:
            data = json.load(f)
        data.pop("elapsedSeconds", None)
        return r.returncode, self.ws.outline(), data

    def test_a_second_scan_asks_conditionally_and_writes_what_a_full_one_writes(self):
        full = self.scan()
        first = self.scan("--store", self.store)
        self.assertEqual(first, full)
        self.assertEqual(self.www.conditional, [])
        pages_read = self.www.requests - 1  # all but the missing page

        second = self.scan("--store", self.store)
        self.assertEqual(second, full)
        self.assertEqual(sorted(self.www.conditional), sorted(self.www.not_modified))
        self.assertEqual(len(self.www.not_modified), pages_read)
        self.assertIn("/dated.html", self.www.not_modified)
        # The good external link stands; the broken one is asked again.
        self.assertNotIn("/good", self.ext.paths)
        self.assertIn("/bad", self.ext.paths)

        # A changed page is read again, and only it.
        self.www.pages["/b.html"] = '<title>B2</title><p id="part">b</p><a href="new.html">N</a>'
        self.www.pages["/new.html"] = "<title>New</title>"
        changed = self.scan("--store", self.store)
        self.assertNotIn("/b.html", self.www.not_modified)
        self.assertIn("/b.html", self.www.conditional)
        self.assertEqual(changed, self.scan())

        # With --cache-age 0 no result is young enough.
        self.scan("--store", self.store, "--cache-age", "0")
        self.assertIn("/good", self.ext.paths)


def main():
    suite = unittest.TestSuite()
    suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(CacheAgeValues))
    if has_store():
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(IncrementalScan))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not has_store():
        print("skipped: no --store (the incremental scans need the store on the command line)")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    cli_e2e.BINARY = BINARY = os.path.abspath(sys.argv[1])
    main()

"""End-to-end: a busy host, asked politely and patiently.

A loopback server counts the requests it has in progress at once, and answers some paths
"not now": 429 or 503 with a Retry-After in seconds or as an HTTP date, 502 once, 429 for
good, or a Retry-After far beyond --max-retry-wait. The crawl must stay within
--connections (redirects included, with and without keep-alive) and --host-connections,
wait what the host asks before it asks again (within bounds), report no page the host only
delayed as broken, and report a link still answered 429 as rate-limited, not broken.
"""
import email.utils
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

import cli_e2e

BINARY = None
DEADLINE = time.monotonic() + 240  # the server stops by itself after this


def page(*links):
    return ("<html><body>%s</body></html>\n"
            % "".join('<a href="%s">%s</a>\n' % (link, link) for link in links)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()
    in_progress = 0
    peak = 0
    seen = []  # (monotonic time, path)
    delay = 0.03
    # path -> answers still to give before the page: (status, Retry-After or None)
    busy = {}
    index = page()
    robots = None  # the text of /robots.txt; None: 404

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.send_body(body)

    def do_HEAD(self):
        # A host that answers HEAD wrongly: its GET is fine.
        if self.path.startswith("/head403"):
            with Handler.lock:
                Handler.seen.append((time.monotonic(), "HEAD " + self.path))
            self.send_response(403)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.do_GET()

    def send_body(self, body):
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        with Handler.lock:
            Handler.in_progress += 1
            Handler.peak = max(Handler.peak, Handler.in_progress)
            Handler.seen.append((time.monotonic(), self.path))
            pending = Handler.busy.get(self.path)
            answer = pending.pop(0) if pending else None
        try:
            time.sleep(Handler.delay)
        finally:
            # Over once its answer is on the way: the client may ask anew at once.
            with Handler.lock:
                Handler.in_progress -= 1
        if answer:
            status, after = answer
            if after == "date":
                after = email.utils.formatdate(time.time() + 2, usegmt=True)
            return self.send(status, b"not now", [("Retry-After", after)] if after else [])
        if self.path == "/":
            return self.send(200, Handler.index)
        if self.path == "/robots.txt":
            if Handler.robots is None:
                return self.send(404, b"none")
            return self.send(200, Handler.robots.encode(), [("Content-Type", "text/plain")])
        if self.path.startswith("/r/"):
            return self.send(302, b"", [("Location", "/p/" + self.path[3:])])
        return self.send(200, page())


def serve():
    return cli_e2e.serve_until(Handler, DEADLINE)


class BusyHost(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="arbormap-hosts2-")
        Handler.seen = []
        Handler.peak = 0
        Handler.busy = {}
        Handler.index = page()
        Handler.robots = None
        self.server = serve()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_check(self, *args):
        env = dict(os.environ)
        env["ARBORMAP_HOME"] = os.path.join(self.dir, "home")
        env.pop("ARBORMAP_TRACE", None)
        return subprocess.run([BINARY, "check", *args, self.url], env=env,
                              capture_output=True, text=True, timeout=120, cwd=self.dir)

    def check(self, *args):
        r = self.run_check("--format", "json", *args)
        self.assertIn(r.returncode, (0, 3), r.stderr)
        return r.returncode, json.loads(r.stdout)

    def test_in_flight_limits_hold(self):
        # Pages and redirects to pages: a redirect is a request of the crawl's own.
        Handler.index = page(*["/p/%d" % i for i in range(12)] +
                             ["/r/%d" % i for i in range(12, 30)])
        cases = [(["--connections", "4", "--no-keep-alive"], 4),
                 (["--connections", "4", "--keep-alive"], 4),
                 (["--connections", "1", "--no-keep-alive"], 1),
                 (["--connections", "6", "--host-connections", "2"], 2),
                 ([], 8)]  # check's own: 16 at once, 8 to one host
        for args, most in cases:
            with self.subTest(args=args):
                Handler.peak = 0
                Handler.seen = []
                code, data = self.check(*args)
                self.assertEqual(code, 0, data["brokenLinks"])
                self.assertEqual(data["pages"], 31)
                self.assertLessEqual(Handler.peak, most)
                self.assertGreaterEqual(Handler.peak, 1)

    def test_a_host_is_paced(self):
        # --wait, --rate and robots.txt's Crawl-delay, each with several connections.
        Handler.index = page(*["/p/%d" % i for i in range(6)])
        Handler.robots = "User-agent: *\nCrawl-delay: 0.4\n"
        for args, gap in ((["--wait", "0.3"], 0.3), (["--rate", "4"], 0.25),
                          (["--robots"], 0.4)):
            with self.subTest(args=args):
                Handler.seen = []
                Handler.peak = 0
                code, data = self.check("--connections", "4", *args)
                self.assertEqual(code, 0, data["brokenLinks"])
                self.assertEqual(data["pages"], 7)
                starts = [t for t, p in Handler.seen if p != "/robots.txt"]
                gaps = [b - a for a, b in zip(starts, starts[1:])]
                self.assertEqual(len(gaps), 6)
                self.assertGreaterEqual(min(gaps), gap * 0.9, gaps)
                if args[0] != "--rate":
                    self.assertEqual(Handler.peak, 1)
                if args[0] == "--robots":
                    # robots.txt is read first, a request of the host's own pace.
                    robots = [t for t, p in Handler.seen if p == "/robots.txt"]
                    self.assertEqual(len(robots), 1)
                    self.assertLess(robots[0], starts[0])
                    self.assertGreaterEqual(starts[0] - robots[0], gap * 0.9)

    def waits_before(self, path):
        times = [t for t, p in Handler.seen if p == path]
        return [b - a for a, b in zip(times, times[1:])]

    def test_not_now_is_asked_again_after_the_wait(self):
        Handler.index = page("/secs.html", "/date.html", "/gateway.html", "/fine.html")
        for args in (["--connections", "1", "--no-keep-alive"], ["--connections", "4"]):
            with self.subTest(args=args):
                Handler.seen = []
                Handler.busy = {"/secs.html": [(429, "1")],
                                "/date.html": [(503, "date")],
                                "/gateway.html": [(502, None), (502, None)]}
                code, data = self.check(*args)
                # Delayed is not broken.
                self.assertEqual(code, 0, data["brokenLinks"])
                self.assertEqual(data["brokenLinks"], [])
                self.assertEqual(data["pages"], 5)
                secs = self.waits_before("/secs.html")
                self.assertEqual(len(secs), 1)
                self.assertTrue(0.9 <= secs[0] < 3, secs)
                date = self.waits_before("/date.html")
                self.assertEqual(len(date), 1)
                self.assertTrue(0.9 <= date[0] < 4, date)
                # Back-off: 1 s, then 2 s (the first one may have come ahead of
                # the crawl, which waits the others' turns in their places first).
                gateway = self.waits_before("/gateway.html")
                self.assertEqual(len(gateway), 2)
                self.assertTrue(0.9 <= gateway[0] < 6, gateway)
                self.assertTrue(1.9 <= gateway[1] < 3.5, gateway)
                # The page asked once only.
                self.assertEqual(len(self.waits_before("/fine.html")), 0)

    def test_a_wait_past_the_most_is_not_waited_for(self):
        Handler.index = page("/later.html")
        Handler.busy = {"/later.html": [(503, "120")] * 5}
        started = time.monotonic()
        code, data = self.check("--connections", "1", "--max-retry-wait", "10")
        self.assertLess(time.monotonic() - started, 8)
        self.assertEqual(len(self.waits_before("/later.html")), 0)
        self.assertEqual(code, 3)
        self.assertEqual([b["status"] for b in data["brokenLinks"]], [503])

    def test_retries_count(self):
        Handler.index = page("/busy.html")
        for retries in (0, 1):
            with self.subTest(retries=retries):
                Handler.seen = []
                Handler.busy = {"/busy.html": [(502, None)] * 5}
                code, data = self.check("--connections", "1", "--retries", str(retries))
                self.assertEqual(len(self.waits_before("/busy.html")), retries)
                self.assertEqual(code, 3)
                self.assertEqual([b["status"] for b in data["brokenLinks"]], [502])

    def test_still_429_is_rate_limited_not_broken(self):
        Handler.index = page("/busy.html", "/gone.html")
        Handler.busy = {"/busy.html": [(429, "1")] * 9, "/gone.html": [(404, None)] * 9}
        code, data = self.check("--connections", "1")
        # Asked three times, a second apart, then reported with its status.
        waits = self.waits_before("/busy.html")
        self.assertEqual(len(waits), 2)
        self.assertTrue(all(0.9 <= w < 3 for w in waits), waits)
        self.assertEqual(code, 3)  # for the 404 alone
        base = self.url.rstrip("/")
        self.assertEqual([b["url"] for b in data["brokenLinks"]], [base + "/gone.html"])
        limited = data["rateLimited"]
        self.assertEqual([(b["url"], b["status"], b["attempts"]) for b in limited],
                         [(base + "/busy.html", 429, 3)])
        self.assertIn("1 rate-limited link", data["checkSummary"])
        self.assertIn("1 rate-limited links", data["summary"])
        # Every other format has its own section for it; none calls it broken.
        Handler.busy = {"/busy.html": [(429, "1")] * 99}
        Handler.index = page("/busy.html")
        for fmt, marks in (("text", ["Rate-limited links", "/busy.html (429"]),
                           ("markdown", ["| rate-limited |"]),
                           ("junit", ['classname="rate-limited"', "<skipped ",
                                      'failures="0"']),
                           ("csv", ["rate-limited link,"])):
            with self.subTest(format=fmt):
                report = os.path.join(self.dir, "report." + {"text": "txt", "markdown": "md",
                                                              "junit": "xml", "csv": "csv"}[fmt])
                r = self.run_check("--format", fmt, "--retries", "0", "--report", report)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                for mark in marks:
                    self.assertIn(mark, r.stdout)
                with open(report) as f:
                    written = f.read()
                self.assertIn({"text": "Rate-limited links (1)", "markdown": "| rate-limited |",
                               "junit": "<skipped ", "csv": "rate-limited link,"}[fmt], written)
                self.assertNotIn("broken link,", written)

    def test_external_links_head_then_get_and_retried(self):
        other = serve()
        try:
            there = "http://127.0.0.1:%d" % other.server_address[1]
            Handler.index = page(there + "/head403.html", there + "/later.html",
                                 there + "/busy.html", there + "/gone.html")
            Handler.busy = {"/later.html": [(429, "1")], "/busy.html": [(429, "1")] * 9,
                            "/gone.html": [(404, None)] * 9}
            code, data = self.check("--check-external", "--connections", "4")
            # Only the missing page is broken; the busy one is rate-limited.
            self.assertEqual(code, 3)
            self.assertEqual([b["url"] for b in data["externalBroken"]], [there + "/gone.html"])
            self.assertEqual([(b["url"], b["status"]) for b in data["rateLimited"]],
                             [(there + "/busy.html", 429)])
            later = self.waits_before("/later.html")
            self.assertEqual(len(later), 1)
            self.assertTrue(0.9 <= later[0] < 3, later)
            # HEAD refused, then GET.
            self.assertEqual([p for _, p in Handler.seen if "head403" in p],
                             ["HEAD /head403.html", "/head403.html"])
            # Asked three times with HEAD; a 429 is not asked again with GET.
            self.assertEqual(len(self.waits_before("/busy.html")), 2)
            # A 404 to HEAD is asked with GET before the link is called broken.
            self.assertEqual(len(self.waits_before("/gone.html")), 1)
        finally:
            other.shutdown()
            other.server_close()

    def test_external_checks_keep_each_hosts_pace(self):
        # Two off-site hosts, four links each: --wait and --rate hold between two
        # checks to one host (so one at a time there: each answers in 0.03 s)
        # while the other host's checks go on meanwhile.
        others = [serve(), serve()]
        try:
            hosts = ["http://127.0.0.1:%d" % o.server_address[1] for o in others]
            Handler.index = page(*["%s/%s/%d" % (host, name, n)
                                   for host, name in zip(hosts, "ab") for n in range(4)])
            for args, gap in ((["--wait", "0.5"], 0.5), (["--rate", "2"], 0.5)):
                with self.subTest(args=args):
                    Handler.seen = []
                    Handler.peak = 0
                    code, data = self.check("--check-external", "--connections", "4", *args)
                    self.assertEqual(code, 0, data["externalBroken"])
                    self.assertEqual(data["externalChecked"], 8)
                    starts = {name: [t for t, p in Handler.seen if p.startswith("/%s/" % name)]
                              for name in "ab"}
                    for name in "ab":
                        self.assertEqual(len(starts[name]), 4, Handler.seen)
                        gaps = [b - a for a, b in zip(starts[name], starts[name][1:])]
                        self.assertTrue(all(gap * 0.9 <= g < gap + 2 for g in gaps), gaps)
                    # Not one host after the other: their first checks start together.
                    self.assertLess(abs(starts["a"][0] - starts["b"][0]), gap * 0.8)
        finally:
            for other in others:
                other.shutdown()
                other.server_close()

    def test_external_checks_slow_down_after_429(self):
        # One at a time to the host, every answer 429 and no retries: each 429
        # doubles the interval before the host's next check, from 0.25 s.
        other = serve()
        try:
            there = "http://127.0.0.1:%d" % other.server_address[1]
            Handler.index = page(*["%s/z/%d" % (there, n) for n in range(4)])
            Handler.busy = {"/z/%d" % n: [(429, None)] * 9 for n in range(4)}
            code, data = self.check("--check-external", "--connections", "1", "--retries", "0")
            self.assertEqual(code, 0, data["externalBroken"])
            self.assertEqual(len(data["rateLimited"]), 4)
            starts = [t for t, p in Handler.seen if p.startswith("/z/")]
            self.assertEqual(len(starts), 4, Handler.seen)
            gaps = [b - a for a, b in zip(starts, starts[1:])]
            for got, least in zip(gaps, (0.25, 0.5, 1.0)):
                self.assertTrue(least * 0.9 <= got < least + 2, gaps)
        finally:
            other.shutdown()
            other.server_close()


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

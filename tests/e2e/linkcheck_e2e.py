"""End-to-end tests of the link checks (--fail-on-broken, the fields of each
finding, missing anchors, --check-external) and the crawl controls (--include,
--exclude, --depth, --max-pages, --user-agent, --wait, --robots, --control)
against a site served on 127.0.0.1 and a second server on another port."""
import csv
import http.server
import io
import json
import os
import sys
import threading
import time
import unittest

import cli_e2e
from cli_e2e import QuietHandler, QuietServer, Workspace

INDEX = """<html><head><title>Home</title></head>
<body>
<p id="intro">Welcome</p>
<a href="a.html#part">Part   of
 A</a>
<a href="a.html#nothere">Gone</a>
<a href="missing.html">Missing page</a>
<img src="nopic.gif">
<a href="a.html#named">Named</a> <a href="#intro">Intro</a>
<a href="{ext}/good">Good</a> <a href="{ext}/missing">Gone away</a>
<a href="{ext}/nohead">No head</a> <a href="mailto:x@example.invalid">Mail</a>
<a href="private/p.html">P</a> <a href="private/open.html">O</a>
<a href="doc.pdf">Doc</a> <a href="doc.pdf.html">Doc page</a>
<a href="deep1.html">Deep</a>
</body></html>
"""
PAGES = {
    "a.html": '<html><body><h2 id="part">Part</h2><a name="named">n</a>'
              '<a href="index.html">Home</a></body></html>',
    "deep1.html": '<a href="deep2.html">2</a>',
    "deep2.html": '<a href="deep3.html">3</a>',
    "deep3.html": "end",
    "private/p.html": "private",
    "private/open.html": "open",
    "doc.pdf": "%PDF",
    "doc.pdf.html": "doc",
    # Allow inside a Disallow, a wildcard with "$"; a group for another robot.
    "robots.txt": "User-agent: otherbot\nDisallow: /\n\nUser-agent: *\n"
                  "Disallow: /private/\nAllow: /private/open.html\nDisallow: /*.pdf$\n",
}


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []  # (method, path, user agent, time)

    def add(self, handler):
        with self.lock:
            self.requests.append((handler.command, handler.path,
                                  handler.headers.get("User-Agent"), time.monotonic()))

    def paths(self, method=None):
        with self.lock:
            return [p for m, p, _, _ in self.requests if method in (None, m)]


def site_handler(directory, recorder):
    class Handler(QuietHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=directory, **k)

        def do_GET(self):
            recorder.add(self)
            super().do_GET()

        def do_HEAD(self):
            recorder.add(self)
            super().do_HEAD()
    return Handler


def external_handler(recorder):
    class Handler(QuietHandler):
        def answer(self, body):
            recorder.add(self)
            path = self.path
            if path == "/nohead" and self.command == "HEAD":
                code = 405
            elif path in ("/good", "/nohead"):
                code = 200
            else:
                code = 404
            self.send_response(code)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "2")
            self.end_headers()
            if body:
                self.wfile.write(b"ok")

        def do_GET(self):
            self.answer(True)

        def do_HEAD(self):
            self.answer(False)
    return Handler


def serve(handler):
    server = QuietServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server, thread


class LinkCheck(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        self.site_recorder = Recorder()
        self.ext_recorder = Recorder()
        self.ext, self.ext_thread = serve(external_handler(self.ext_recorder))
        self.ext_url = "http://127.0.0.1:%d" % self.ext.server_address[1]
        root = os.path.join(self.ws.dir, "www")
        os.makedirs(os.path.join(root, "private"))
        with open(os.path.join(root, "index.html"), "w") as f:
            f.write(INDEX.format(ext=self.ext_url))
        for name, text in PAGES.items():
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        self.root = root
        self.server, self.thread = serve(site_handler(root, self.site_recorder))
        self.base = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def tearDown(self):
        for server, thread in ((self.server, self.thread), (self.ext, self.ext_thread)):
            server.shutdown()
            server.server_close()
            thread.join(timeout=5)
        self.ws.cleanup()

    def scan(self, *extra, report="report.json", site=None):
        path = os.path.join(self.ws.dir, report)
        r = self.ws.run(site or self.base + "index.html", "--report", path, "--document",
                        os.path.join(self.ws.dir, "index.html"), *extra, timeout=60)
        with open(path, "rb") as f:
            raw = f.read().decode("utf-8")
        return r, raw

    def test_fail_on_broken_exits_3_only_when_asked(self):
        r, _ = self.scan("--fail-on-broken")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("<a href=", r.stdout)  # the outline was still written
        r, _ = self.scan()
        self.assertEqual(r.returncode, 0, r.stderr)
        # Nothing broken: 0 with the option too.
        r, _ = self.scan("--fail-on-broken", site=self.base + "deep1.html")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_fail_on_broken_over_a_folder(self):
        r = self.ws.run(self.root + "/index.html", "--fail-on-broken", "--document",
                        os.path.join(self.ws.dir, "index.html"))
        self.assertEqual(r.returncode, 3, r.stderr)

    def test_json_fields(self):
        r, raw = self.scan()
        self.assertEqual(r.returncode, 0, r.stderr)
        data = json.loads(raw)
        broken = {b["url"]: b for b in data["brokenLinks"]}
        missing = broken[self.base + "missing.html"]
        self.assertEqual(missing["status"], 404)
        self.assertEqual(missing["error"], "404: File not found")
        ref = missing["referrers"][0]
        self.assertEqual((ref["url"], ref["tag"], ref["attribute"], ref["text"], ref["line"]),
                         (self.base + "index.html", "a", "href", "Missing page", 7))
        pic = broken[self.base + "nopic.gif"]["referrers"][0]
        self.assertEqual((pic["tag"], pic["attribute"], pic["text"], pic["line"]),
                         ("img", "src", None, 8))
        pages = {p["url"]: p for p in data["pagesRead"]}
        self.assertEqual(pages[self.base + "a.html"]["contentType"], "text/html")
        self.assertEqual(pages[self.base + "a.html"]["size"], len(PAGES["a.html"]))
        self.assertEqual(pages[self.base + "a.html"]["status"], 200)
        # Only the link to a missing id is reported; id, a name and the own page's id pass.
        anchors = [(a["url"], a["anchor"]) for a in data["missingAnchors"]]
        self.assertEqual(anchors, [(self.base + "a.html#nothere", "nothere")])
        self.assertEqual(data["missingAnchors"][0]["referrers"][0]["line"], 6)
        self.assertIn("1 missing anchors", data["summary"])
        self.assertNotIn("externalBroken", data)  # not asked for

    def test_text_and_csv_fields(self):
        _, text = self.scan(report="report.txt")
        self.assertIn("linked from %sindex.html, line 7, a href: \"Missing page\"" % self.base,
                      text)
        self.assertIn("Missing anchors (1)", text)
        _, raw = self.scan(report="report.csv")
        rows = list(csv.DictReader(io.StringIO(raw, newline="")))
        row = next(r for r in rows if r["url"] == self.base + "missing.html")
        self.assertEqual((row["kind"], row["status"], row["tags"], row["lines"], row["texts"]),
                         ("broken link", "404", "a href", "7", "Missing page"))
        anchor = next(r for r in rows if r["kind"] == "missing anchor")
        self.assertEqual((anchor["url"], anchor["detail"], anchor["lines"]),
                         (self.base + "a.html#nothere", "nothere", "6"))
        # The link's text spans two lines: white space collapsed.
        _, raw = self.scan()
        data = json.loads(raw)
        self.assertNotIn(self.base + "a.html#part", [a["url"] for a in data["missingAnchors"]])

    def test_check_external(self):
        r, raw = self.scan("--check-external", "--fail-on-broken")
        self.assertEqual(r.returncode, 3, r.stderr)
        data = json.loads(raw)
        ext = {b["url"]: b for b in data["externalBroken"]}
        self.assertEqual(sorted(ext), [self.ext_url + "/missing"])
        self.assertEqual(ext[self.ext_url + "/missing"]["status"], 404)
        self.assertEqual(ext[self.ext_url + "/missing"]["referrers"][0]["text"], "Gone away")
        self.assertEqual(data["externalChecked"], 3)
        self.assertEqual([n["url"] for n in data["notChecked"]], ["mailto:x@example.invalid"])
        seen = sorted((m, p) for m, p, _, _ in self.ext_recorder.requests)
        # A HEAD that fails in any way is asked again with GET.
        self.assertEqual(seen, [("GET", "/missing"), ("GET", "/nohead"), ("HEAD", "/good"),
                                ("HEAD", "/missing"), ("HEAD", "/nohead")])
        self.assertNotIn(self.ext_url, self.ws.outline())
        self.assertIn("1 broken external links", data["summary"])
        _, text = self.scan("--check-external", report="report.txt")
        self.assertIn("Broken external links (1 of 3 checked)", text)
        self.assertNotIn("mailto", text)

    def test_external_pages_are_never_read_without_the_option(self):
        self.scan()
        self.assertEqual(self.ext_recorder.requests, [])

    def test_include_exclude_depth_and_max_pages(self):
        self.scan("--exclude", ".*deep.*", "--exclude", ".*private.*")
        paths = self.site_recorder.paths()
        self.assertFalse([p for p in paths if "deep" in p or "private" in p], paths)
        self.assertIn("/a.html", paths)

        self.site_recorder.requests.clear()
        self.scan("--include", ".*deep.*")
        paths = self.site_recorder.paths()
        self.assertEqual(paths, ["/index.html", "/deep1.html", "/deep2.html", "/deep3.html"])

        self.site_recorder.requests.clear()
        self.scan("--depth", "2")
        paths = self.site_recorder.paths()
        self.assertIn("/deep2.html", paths)
        self.assertNotIn("/deep3.html", paths)

        self.site_recorder.requests.clear()
        _, raw = self.scan("--max-pages", "2")
        self.assertEqual(json.loads(raw)["pages"], 2)
        self.assertEqual(len(self.site_recorder.paths()), 2)
        for bad in (["--depth", "11"], ["--depth", "0"], ["--max-pages", "x"],
                    ["--wait", "-1"], ["--include", "(a"]):
            r = self.ws.run(self.base, *bad)
            self.assertEqual(r.returncode, 2, bad)

    def test_user_agent_and_wait(self):
        self.scan("--user-agent", "TestBot/1.0", "--wait", "0.3", "--include", ".*deep.*")
        requests = self.site_recorder.requests
        self.assertEqual({ua for _, _, ua, _ in requests}, {"TestBot/1.0"})
        times = [t for _, _, _, t in requests]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(gaps and min(gaps) >= 0.25, gaps)
        self.site_recorder.requests.clear()
        self.scan("--include", ".*deep.*")
        self.assertEqual({ua for _, _, ua, _ in self.site_recorder.requests}, {"KX Webscanner"})

    def test_robots(self):
        r, raw = self.scan("--robots")
        self.assertEqual(r.returncode, 0, r.stderr)
        paths = self.site_recorder.paths()
        self.assertEqual(paths.count("/robots.txt"), 1)
        for refused in ("/private/p.html", "/doc.pdf"):
            self.assertNotIn(refused, paths)
        for allowed in ("/private/open.html", "/doc.pdf.html", "/a.html"):
            self.assertIn(allowed, paths)
        data = json.loads(raw)
        self.assertEqual(data["robotsSkipped"], 2)
        self.assertNotIn(self.base + "private/p.html", [b["url"] for b in data["brokenLinks"]])
        # Without the option robots.txt is neither read nor obeyed.
        self.site_recorder.requests.clear()
        self.scan()
        self.assertNotIn("/robots.txt", self.site_recorder.paths())
        self.assertIn("/private/p.html", self.site_recorder.paths())

    def test_robots_on_a_host_without_robots_txt(self):
        r, raw = self.scan("--robots", site=self.ext_url + "/good")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(("GET", "/robots.txt"),
                      [(m, p) for m, p, _, _ in self.ext_recorder.requests])
        self.assertIn(("GET", "/good"), [(m, p) for m, p, _, _ in self.ext_recorder.requests])
        self.assertEqual(json.loads(raw)["robotsSkipped"], 0)

    def test_controls_persist_with_control(self):
        control = os.path.join(self.ws.dir, "control.pst")
        r, _ = self.scan("--control", control, "--exclude", ".*deep.*", "--depth", "3",
                         "--user-agent", "Saved/2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.site_recorder.requests.clear()
        r = cli_e2e.subprocess.run([cli_e2e.BINARY, "scan", "--control", control, "--quiet"],
                                   env=self.ws.env(), cwd=self.ws.dir, capture_output=True,
                                   text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        paths = self.site_recorder.paths()
        self.assertNotIn("/deep1.html", paths)
        self.assertEqual({ua for _, _, ua, _ in self.site_recorder.requests}, {"Saved/2"})


class CountingHolder:
    """A listener on 127.0.0.1 that accepts and never answers, holding each
    connection until the client closes it (or the test ends), and counts how
    many were open at once. Bounded: it stops with close()."""

    def __init__(self):
        self.listener = cli_e2e.socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.open = set()
        self.gone = set()  # closed by the client, seen by a sample; closed here
        self.accepted = 0
        self.most = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        import select
        self.listener.setblocking(False)
        while not self._stop.is_set():
            with self.lock:
                watched = [self.listener] + list(self.open)
                gone = self.gone
                self.gone = set()
            for sock in gone:
                sock.close()
            ready, _, _ = select.select(watched, [], [], 0.05)
            # Closes first: a client that ends one connection and opens the
            # next has not had both open at once.
            ready.sort(key=lambda sock: sock is self.listener)
            for sock in ready:
                if sock is self.listener:
                    try:
                        conn = self.listener.accept()[0]
                    except OSError:
                        continue
                    self._reap()
                    with self.lock:
                        self.open.add(conn)
                        self.accepted += 1
                        self.most = max(self.most, len(self.open))
                    continue
                try:
                    data = sock.recv(4096)
                except OSError:
                    data = b""
                if not data:  # the client gave up on it
                    with self.lock:
                        self.open.discard(sock)
                    sock.close()

    def _reap(self):
        """Drops the connections whose client has closed them by now."""
        import select
        with self.lock:  # the server's thread closes them, never this one
            held = list(self.open)
            if not held:
                return
            for sock in select.select(held, [], [], 0)[0]:
                try:
                    data = sock.recv(4096, cli_e2e.socket.MSG_PEEK)
                except OSError:
                    data = b""
                if not data:
                    self.open.discard(sock)
                    self.gone.add(sock)

    def now_open(self):
        self._reap()
        with self.lock:
            return len(self.open)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        for conn in list(self.open):
            conn.close()
        self.listener.close()


class BoundedExternalChecks(unittest.TestCase):
    """Links to servers that accept and never answer: the checks run several
    at once within their limits, end by the overall deadline, and stop on
    Ctrl-C; a link left without an answer is unchecked, never broken."""

    def setUp(self):
        self.ws = Workspace("tiny")
        self.servers = []
        with open(os.path.join(self.ws.home, "smart.ini"), "w") as f:
            f.write("[Web Scanner]\nDocument timeout=%d\n" % self.document_timeout())

    def document_timeout(self):
        return 2

    def tearDown(self):
        for server in self.servers:
            server.close()
        self.ws.cleanup()

    def site(self, hosts, links):
        """A folder whose page links `links` pages on each of `hosts` holding servers."""
        self.servers = [CountingHolder() for _ in range(hosts)]
        root = os.path.join(self.ws.dir, "many")
        os.makedirs(root)
        urls = ["http://127.0.0.1:%d/p%d.html" % (s.port, n)
                for n in range(links) for s in self.servers]
        with open(os.path.join(root, "index.html"), "w") as f:
            f.write("<html><body>%s</body></html>" %
                    "".join('<a href="%s">l</a>\n' % u for u in urls))
        return root + "/index.html", sorted(urls)

    def report(self, name):
        with open(os.path.join(self.ws.dir, name), "rb") as f:
            return f.read().decode("utf-8")

    def test_checks_run_at_once_within_the_limits(self):
        site, urls = self.site(6, 4)
        # Not asked again after a time-out: the limits are what counts here.
        r = self.ws.run(site, "--check-external", "--connections", "2", "--retries", "0",
                        "--report", os.path.join(self.ws.dir, "r.json"), timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = json.loads(self.report("r.json"))
        # Eight at once in all, two to one host: every link asked once.
        self.assertEqual(max(s.most for s in self.servers), 2)
        self.assertEqual(sum(s.accepted for s in self.servers), len(urls))
        self.assertEqual(sorted(b["url"] for b in data["externalBroken"]), urls)
        self.assertTrue(all(b["error"] == "Timed out after 2 s" for b in data["externalBroken"]),
                        data["externalBroken"][:2])
        self.assertNotIn("externalUnchecked", data)

    def test_overall_limit_counts_all_hosts_together(self):
        site, urls = self.site(12, 1)
        seen = []
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                seen.append(sum(s.now_open() for s in self.servers))
                time.sleep(0.02)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        try:
            r = self.ws.run(site, "--check-external", "--quiet", "--retries", "0", timeout=120)
        finally:
            stop.set()
            sampler.join(timeout=5)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(max(s.most for s in self.servers), 1)
        self.assertEqual(sum(s.accepted for s in self.servers), len(urls))
        # With one connection to each host, still up to eight checks at once.
        self.assertLessEqual(max(seen), 8)
        self.assertGreater(max(seen), 1)

    def test_overall_deadline_leaves_the_rest_unchecked(self):
        site, urls = self.site(1, 20)
        r = self.ws.run(site, "--check-external", "--external-timeout", "3", "--retries", "0",
                        "--fail-on-broken", "--report", os.path.join(self.ws.dir, "r.json"),
                        timeout=120)
        # The few that timed out on their own are broken, so exit 3.
        self.assertEqual(r.returncode, 3, r.stderr)
        data = json.loads(self.report("r.json"))
        broken = [b["url"] for b in data["externalBroken"]]
        unchecked = [u["url"] for u in data["externalUnchecked"]]
        self.assertGreaterEqual(len(unchecked), 17)
        self.assertEqual(sorted(broken + unchecked), urls)
        self.assertEqual({u["reason"] for u in data["externalUnchecked"]},
                         {"not checked in time"})
        self.assertEqual(data["externalUnchecked"][0]["referrers"][0]["url"],
                         "file://" + os.path.join(self.ws.dir, "many") + "/index.html")
        # The links past the deadline were never asked.
        self.assertLessEqual(self.servers[0].accepted, 3)
        self.assertIn("%d unchecked external links" % len(unchecked), data["summary"])
        # The same in the other formats.
        self.ws.run(site, "--check-external", "--external-timeout", "3", "--retries", "0",
                    "--report", os.path.join(self.ws.dir, "r.txt"), timeout=120)
        text = self.report("r.txt")
        self.assertIn("Unchecked external links (", text)
        self.assertIn("    not checked in time\n", text)
        self.ws.run(site, "--check-external", "--external-timeout", "3", "--retries", "0",
                    "--report", os.path.join(self.ws.dir, "r.csv"), timeout=120)
        rows = list(csv.reader(io.StringIO(self.report("r.csv"))))
        kinds = [row[0] for row in rows[1:]]
        self.assertGreaterEqual(kinds.count("unchecked external link"), 17)
        self.assertEqual(len(kinds), 20)

    def test_the_setting_sets_the_overall_deadline(self):
        with open(os.path.join(self.ws.home, "smart.ini"), "a") as f:
            f.write("External check timeout=1\n")
        site, urls = self.site(1, 10)
        r = self.ws.run(site, "--check-external", "--report",
                        os.path.join(self.ws.dir, "r.json"), timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = json.loads(self.report("r.json"))
        self.assertEqual(data["externalBroken"], [])
        self.assertEqual(sorted(u["url"] for u in data["externalUnchecked"]), urls)

    def test_ctrl_c_during_the_checks_stops_them(self):
        with open(os.path.join(self.ws.home, "smart.ini"), "w") as f:
            f.write("[Web Scanner]\nDocument timeout=60\n")
        site, urls = self.site(4, 10)
        proc = self.ws.start(site, "--check-external", "--report",
                             os.path.join(self.ws.dir, "r.json"))
        try:
            deadline = time.time() + 30
            while time.time() < deadline and sum(s.accepted for s in self.servers) < 4:
                time.sleep(0.05)
            self.assertGreaterEqual(sum(s.accepted for s in self.servers), 4)
            proc.send_signal(cli_e2e.signal.SIGINT)
            out, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        # As a crawl stopped by Ctrl-C; the report's summary line follows.
        self.assertEqual(proc.returncode, 1, err)
        lines = err.splitlines()
        self.assertEqual(lines[-3:-1], ["SCAN CANCELLED.", "Scan Failed."], err)
        self.assertIn("40 unchecked external links", lines[-1])
        self.assertNotIn("Done scanning", err)
        data = json.loads(self.report("r.json"))
        self.assertEqual(data["result"], "stopped")
        self.assertEqual(data["externalBroken"], [])
        self.assertEqual(sorted(u["url"] for u in data["externalUnchecked"]), urls)
        self.assertEqual({u["reason"] for u in data["externalUnchecked"]},
                         {"stopped before an answer"})
        self.assertNotIn("Could not connect", json.dumps(data))


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

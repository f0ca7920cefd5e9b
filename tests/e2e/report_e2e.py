"""End-to-end tests of `arbormap scan --report` on the report fixture site, over
file: and over a local web server with a 404, a redirect chain and a host under
".invalid" that never resolves."""
import csv
import http.server
import io
import json
import os
import re
import shutil
import signal
import sys
import threading
import time
import unittest

import cli_e2e
from cli_e2e import QuietHandler, QuietServer, Workspace

SUMMARY = cli_e2e.SUMMARY
NUMBERS = re.compile(r"^([\d,]+) pages?, ([\d,]+) links? checked in [\d.]+ s: ([\d,]+) broken, "
                     r"([\d,]+) missing anchors?, ([\d,]+) redirects?$")
CSV_HEADER = ["kind", "url", "state", "attempts", "detail", "link", "target", "referrers",
              "status", "tags", "lines", "texts"]


def prepare(ws, nohost):
    """Fills in the unresolvable link and adds the second spelling of twin.html."""
    index = os.path.join(ws.site, "index.html")
    with open(index) as f:
        text = f.read()
    with open(index, "w") as f:
        f.write(text.replace("{NOHOST}", nohost))
    shutil.copyfile(os.path.join(ws.site, "twin.html"), os.path.join(ws.site, "Twin.html"))


def summary_lines(stderr):
    return [line for line in stderr.splitlines() if SUMMARY.match(line)]


def summary_numbers(line):
    """pages, links, broken, missing anchors, redirects of a summary line."""
    return [int(n.replace(",", "")) for n in NUMBERS.match(line).groups()]


def report_numbers(data):
    """The same numbers as the JSON report's lists count them (links aside)."""
    return [data["pages"], len(data["brokenLinks"]) + len(data.get("externalBroken", [])),
            len(data["missingAnchors"]), len(data["linksToRedirects"])]


class ReportChecks:
    """Checks shared by the file: and the HTTP crawl."""

    def run_report(self, name, *extra):
        path = os.path.join(self.ws.dir, name)
        # With a document path the host answers and stays silent.
        r = self.ws.run(self.start, "--report", path, "--document",
                        os.path.join(self.ws.dir, "index.html"), *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path, "rb") as f:
            return r, f.read()

    def check_sorted(self, data):
        for key, field in (("brokenLinks", "url"), ("caseMismatches", "url")):
            urls = [item[field] for item in data[key]]
            self.assertEqual(urls, sorted(urls), key)
            for item in data[key]:
                refs = [ref["url"] for ref in item["referrers"]]
                self.assertEqual(refs, sorted(refs))
        pairs = [(item["page"], item["link"]) for item in data["linksToRedirects"]]
        self.assertEqual(pairs, sorted(pairs))

    def test_json_report(self):
        self.check_json()

    def check_json(self):
        r, raw = self.run_report("report.json")
        data = json.loads(raw.decode("utf-8"))
        self.assertEqual(data["result"], "done")
        self.assertEqual(len(summary_lines(r.stderr)), 1, r.stderr)
        numbers = summary_numbers(summary_lines(r.stderr)[0])
        self.assertEqual(numbers[:1] + numbers[2:], report_numbers(data))
        self.assertEqual(data["summary"], self.summary)
        self.assertEqual(sum(data["states"].values()), data["documents"])
        self.assertEqual(data["states"]["Scanned"], data["pages"])
        self.check_sorted(data)
        broken = {item["url"]: item for item in data["brokenLinks"]}
        self.assertEqual(sorted(broken), sorted(self.url(p) for p in self.broken))
        missing = broken[self.url("missing.html")]
        self.assertEqual(missing["state"], "Failed")
        self.assertEqual(missing["error"], self.missing_error)
        self.assertEqual(missing["attempts"], self.missing_attempts)
        self.assertEqual([ref["url"] for ref in missing["referrers"]],
                         [self.url(""), self.url("b.html")])
        self.assertFalse(any(ref["throughRedirect"] for ref in missing["referrers"]))
        # Another host that carries the site's text is outside the site: never
        # crawled, so never broken.
        self.assertNotIn(self.nohost, broken)
        redirects = [(item["page"], item["link"], item["target"])
                     for item in data["linksToRedirects"]]
        self.assertEqual(redirects, [(self.url(""), self.url(link), self.url(target))
                                     for link, target in self.redirects])
        return data

    def test_csv_report(self):
        r, raw = self.run_report("report.csv")
        self.assertTrue(raw.startswith(b"kind,url,state,attempts,detail,link,target,referrers,"
                                       b"status,tags,lines,texts\r\n"))
        rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
        self.assertEqual(rows[0], CSV_HEADER)
        kinds = [row[0] for row in rows[1:]]
        self.assertEqual(kinds, sorted(kinds, key=["broken link", "link to redirect",
                                                   "case mismatch"].index))
        counts = summary_numbers(summary_lines(r.stderr)[0])
        self.assertEqual([kinds.count(k) for k in ("broken link", "link to redirect")],
                         [counts[2], counts[4]])
        broken = [row for row in rows[1:] if row[0] == "broken link"]
        self.assertEqual([row[1] for row in broken], sorted(row[1] for row in broken))
        missing = next(row for row in broken if row[1] == self.url("missing.html"))
        # Two referrers in one field: a quoted line break.
        self.assertEqual(missing[7].split("\n"), [self.url(""), self.url("b.html")])
        self.assertEqual(missing[2:5], ["Failed", str(self.missing_attempts), self.missing_error])

    def test_text_report_and_quiet(self):
        r, raw = self.run_report("report.txt", "--quiet")
        self.assertEqual(r.stderr, "")
        text = raw.decode("utf-8")
        self.assertTrue(text.startswith("Crawl report\nResult: done\nRecords: "), text)
        self.assertTrue(text.endswith("\n" + self.summary + "\n"), text)
        for heading in ("Broken links", "Links to redirects", "Case mismatches"):
            self.assertIn("\n%s (" % heading, text)
        self.assertIn("  %s\n    failed after %d attempt" % (self.url("missing.html"),
                                                          self.missing_attempts), text)
        # The same site crawled again gives the same file.
        _, again = self.run_report("report.txt", "--quiet")
        self.assertEqual(again, raw)


class FileSiteReport(ReportChecks, unittest.TestCase):
    broken = ["gone.html", "missing.html", "old.html", "sub/Page.html"]
    redirects = [("sub", "sub/")]
    missing_error = "File does not exist"
    missing_attempts = 3
    summary = "6 pages, 4 broken links, 1 links to redirects, 2 case mismatches"

    def setUp(self):
        self.ws = Workspace(os.path.join("report", "site"))
        self.nohost = "http://nohost.invalid" + self.ws.site + "/x.html"
        prepare(self.ws, self.nohost)
        self.start = self.ws.site + "/"

    def tearDown(self):
        self.ws.cleanup()

    def url(self, path):
        return path if path.startswith("http:") else "file://" + self.ws.site + "/" + path

    def test_json_report(self):
        data = self.check_json()
        cases = {item["url"]: item for item in data["caseMismatches"]}
        self.assertEqual(sorted(cases), [self.url("sub/Page.html"), self.url("twin.html")])
        page = cases[self.url("sub/Page.html")]
        self.assertEqual(page["kind"], "only-case-differs")
        self.assertEqual(page["diskUrl"], self.url("sub/page.html"))
        self.assertEqual(page["detail"], "differs only in letter case from " + page["diskUrl"])
        self.assertEqual([ref["url"] for ref in page["referrers"]], [self.url("")])
        self.assertEqual(cases[self.url("twin.html")]["kind"], "variant")

    def test_outline_is_the_same_with_and_without_a_report(self):
        r = self.ws.run(self.start, "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        plain = self.ws.outline()
        self.run_report("report.json")
        self.assertEqual(self.ws.outline(), plain)

    def test_report_that_cannot_be_written_fails_the_command(self):
        path = os.path.join(self.ws.dir, "no-such-folder", "report.json")
        r = self.ws.run(self.start, "--report", path)
        self.assertEqual(r.returncode, 2)
        self.assertIn("arbormap: error: cannot write the report %s: its folder" % path, r.stderr)
        self.assertNotIn("Starting to scan.", r.stderr)

    def test_report_may_not_replace_the_outline(self):
        r = self.ws.run(self.start, "--report", os.path.join(self.ws.out, "outline.html"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("--report must not name the outline file", r.stderr)


class RedirectingHandler(QuietHandler):
    """Serves the workspace, with a two-step redirect chain and absolute
    Location lines (the crawler takes no bare paths there)."""

    def do_GET(self):
        hops = {"/site/old.html": (301, "/site/older.html"),
                "/site/older.html": (302, "/site/a.html"),
                "/site/sub": (301, "/site/sub/")}
        if self.path in hops:
            code, target = hops[self.path]
            self.send_response(code)
            self.send_header("Location", "http://127.0.0.1:%d%s" % (self.server.server_port,
                                                                    target))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.server.requested.set()
        time.sleep(self.server.delay)
        super().do_GET()


def start_server(ws, delay=0):
    server = QuietServer(
        ("127.0.0.1", 0), lambda *a, **k: RedirectingHandler(*a, directory=ws.dir, **k))
    server.delay = delay
    server.requested = threading.Event()
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class HttpSiteReport(ReportChecks, unittest.TestCase):
    broken = ["gone.html", "missing.html", "sub/Page.html"]
    redirects = [("old.html", "a.html"), ("sub", "sub/")]
    missing_error = "404: File not found"
    missing_attempts = 1
    summary = "6 pages, 3 broken links, 2 links to redirects, 0 case mismatches"

    def setUp(self):
        self.ws = Workspace(os.path.join("report", "site"))
        self.server = start_server(self.ws)
        self.start = "http://127.0.0.1:%d/site/" % self.server.server_port
        self.nohost = "http://nohost.invalid/x.html?from=" + self.start
        prepare(self.ws, self.nohost)

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        self.ws.cleanup()

    def url(self, path):
        return path if path.startswith("http://nohost") else self.start + path


class InterruptedReport(unittest.TestCase):
    def test_report_is_written_after_ctrl_c(self):
        ws = Workspace(os.path.join("report", "site"))
        server = start_server(ws, delay=0.4)
        try:
            start = "http://127.0.0.1:%d/site/" % server.server_port
            prepare(ws, "http://nohost.invalid/x.html?from=" + start)
            path = os.path.join(ws.dir, "report.json")
            proc = ws.start(start, "--report", path)
            # The first page is on its way: the crawl runs and handles Ctrl-C.
            self.assertTrue(server.requested.wait(30))
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 1, err)
            self.assertIn("SCAN CANCELLED.", err)
            self.assertEqual(len(summary_lines(err)), 1, err)
            self.assertEqual(out, "")
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            self.assertEqual(data["result"], "stopped")
            numbers = summary_numbers(summary_lines(err)[0])
            self.assertEqual(numbers[:1] + numbers[2:], report_numbers(data))
            self.assertGreater(data["states"]["Unscanned"], 0)
            self.assertFalse(os.path.exists(os.path.join(ws.out, "outline.html")))
        finally:
            server.shutdown()
            server.server_close()
            ws.cleanup()


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

"""End-to-end tests of `arbormap check` over a site served on 127.0.0.1 and
over a folder: each exit status, each output format read back by a real
parser, Ctrl-C, colour, the depth and the URL patterns, and the summary line's
numbers against the JSON report's."""
import csv
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import cli_e2e
from cli_e2e import QuietHandler, QuietServer, Workspace

SITE = {
    "index.html": '<html><body><p id="intro">Hi</p>\n'
                  '<a href="a.html">A</a>\n'
                  '<a href="missing.html">Missing</a>\n'
                  '<a href="a.html#nothere">Gone</a>\n'
                  '<img src="nopic.gif">\n'
                  '<a href="old.html">Old</a>\n'
                  '<a href="deep1.html">Deep</a>\n'
                  '<a href="{ext}/good">Good</a> <a href="{ext}/bad">Bad</a>\n'
                  '</body></html>\n',
    "a.html": '<a href="./#intro">Home</a>',
    "clean.html": '<a href="b.html#x">B</a>',
    "b.html": '<p id="x">b</p>',
    "new.html": "new",
}
# A chain deeper than the outline's limit of 10.
for _n in range(1, 13):
    SITE["deep%d.html" % _n] = '<a href="deep%d.html">next</a>' % (_n + 1) if _n < 12 else "end"

NUMBERS = re.compile(r"^([\d,]+) pages?, ([\d,]+) links? checked in [\d.]+ s: ([\d,]+) broken, "
                     r"([\d,]+) missing anchors?, ([\d,]+) redirects?$")


def numbers(line):
    m = NUMBERS.match(line)
    assert m, line
    return [int(n.replace(",", "")) for n in m.groups()]


class SiteHandler(QuietHandler):
    def do_GET(self):
        if self.path == "/old.html":
            self.send_response(301)
            self.send_header("Location", "http://127.0.0.1:%d/new.html" % self.server.server_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.server.requested.set()
        time.sleep(self.server.delay)
        if self.path == getattr(self.server, "slow_path", None):
            time.sleep(5)
        super().do_GET()


class ExternalHandler(QuietHandler):
    def answer(self, body):
        self.server.paths.append(self.path)
        code = 200 if self.path == "/good" else 404
        self.send_response(code)
        self.send_header("Content-Length", "2")
        self.end_headers()
        if body:
            self.wfile.write(b"ok")

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def serve(handler, directory=None, delay=0):
    factory = handler if directory is None else (
        lambda *a, **k: handler(*a, directory=directory, **k))
    server = QuietServer(("127.0.0.1", 0), factory)
    server.daemon_threads = True
    server.delay = delay
    server.requested = threading.Event()
    server.paths = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stop(server):
    server.shutdown()
    server.server_close()


class Check(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        self.www = os.path.join(self.ws.dir, "www")
        os.makedirs(self.www)
        self.ext = serve(ExternalHandler)
        self.ext_url = "http://127.0.0.1:%d" % self.ext.server_address[1]
        for name, text in SITE.items():
            with open(os.path.join(self.www, name), "w") as f:
                f.write(text.replace("{ext}", self.ext_url))
        self.server = serve(SiteHandler, self.www)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def tearDown(self):
        stop(self.server)
        stop(self.ext)
        self.ws.cleanup()

    def check(self, *args, timeout=120):
        env = self.ws.env()
        env.pop("NO_COLOR", None)
        return subprocess.run([cli_e2e.BINARY, "check", *args], env=env, capture_output=True,
                              text=True, timeout=timeout, cwd=self.ws.dir)

    def path(self, name):
        return os.path.join(self.ws.dir, name)

    def test_exit_statuses(self):
        with open(os.path.join(self.www, "anchor.html"), "w") as f:
            f.write('<a href="a.html#nothere">x</a>')
        refused = "http://127.0.0.1:%d/" % cli_e2e.free_port()
        cases = [
            (0, [self.url + "clean.html"]),
            (3, [self.url]),
            (3, [self.url + "anchor.html"]),  # a missing anchor alone is broken
            (1, [self.url + "nothere.html"]),  # the start is a 404
            (1, [refused]),
            (1, [self.url + "clean.html", self.url + "nothere.html"]),
            (1, [os.path.join(self.www, "gone.html")]),  # a missing local page
            (1, ["-o", "/dev/full", self.url]),  # an output not written
            (1, ["--report", "/dev/full", "-o", self.path("o.txt"), self.url]),
            (2, []),
            (2, ["--bogus", self.url]),
            (2, ["--format", "yaml", self.url]),
            (2, ["--depth", "0", self.url]),
            (2, ["--external-timeout", "0", self.url]),
            (2, ["htp://127.0.0.1/"]),
            (2, ["http://"]),
            (2, ["http://127.0.0.1:65536/"]),
            (2, ["http://[::1"]),
            (2, ["-o", self.path("no-such-folder/out.txt"), self.url]),
            (2, ["-o", self.ws.dir, self.url]),
            (2, ["--report", self.path("no-such-folder/r.json"), self.url]),
        ]
        # The usage errors first: none of them may make a request.
        cases.sort(key=lambda c: c[0] != 2)
        self.server.requested.clear()
        for i, (status, args) in enumerate(cases):
            if status != 2 and cases[i - 1][0] == 2:
                self.assertFalse(self.server.requested.is_set())
            r = self.check(*args)
            self.assertEqual(r.returncode, status, (args, r.stdout, r.stderr))
            if status == 2:
                self.assertTrue(r.stderr.startswith("arbormap: error: "), r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr.count("arbormap: error: "), 1, r.stderr)

    def test_default_output_is_grouped_by_page(self):
        r = self.check(self.url)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(r.stderr, "", "no status lines and no warnings off a terminal")
        lines = r.stdout.splitlines()
        u = self.url
        self.assertEqual(lines[0], "Broken links")
        self.assertIn(u, lines)
        at = lines.index(u)
        self.assertEqual(lines[at + 1:at + 3], [
            "  line 3, a href: %smissing.html (404: File not found)" % u,
            "  line 5, img src: %snopic.gif (404: File not found)" % u])
        anchors = lines.index("Missing anchors")
        redirects = lines.index("Links to redirects")
        self.assertLess(anchors, redirects)
        self.assertIn("  line 4, a href: %sa.html#nothere (no element with id or name "
                      "\"nothere\")" % u, lines[anchors:redirects])
        self.assertIn("  line 6, a href: %sold.html -> %snew.html (301)" % (u, u),
                      lines[redirects:])
        self.assertNotIn("\033[", r.stdout)
        self.assertEqual(numbers(lines[-1])[2:], [2, 1, 1])

    def test_every_format_parses(self):
        outputs = {}
        for fmt in ("json", "csv", "markdown", "junit", "text"):
            out = self.path("out." + fmt)
            r = self.check("--format", fmt, "-o", out, "--check-external", self.url)
            self.assertEqual(r.returncode, 3, r.stderr)
            self.assertEqual(r.stdout, "")
            if fmt != "text":
                # The summary goes to standard error when standard output does not end with it.
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                numbers(r.stderr.strip())
            with open(out, encoding="utf-8") as f:
                outputs[fmt] = f.read()
        data = json.loads(outputs["json"])
        totals = data["totals"]
        self.assertEqual(numbers(data["checkSummary"]),
                         [totals[k] for k in ("pages", "links", "broken", "missingAnchors",
                                              "redirects")])
        # The summary line's numbers are the lists' lengths.
        self.assertEqual(totals["pages"], data["pages"])
        self.assertEqual(totals["pages"], len(data["pagesRead"]))
        self.assertEqual(totals["broken"], len(data["brokenLinks"]) + len(data["externalBroken"]))
        self.assertEqual(totals["missingAnchors"], len(data["missingAnchors"]))
        self.assertEqual(totals["redirects"], len(data["linksToRedirects"]))
        self.assertEqual([b["url"] for b in data["externalBroken"]], [self.ext_url + "/bad"])
        self.assertEqual(numbers(outputs["text"].splitlines()[-1]), numbers(data["checkSummary"]))

        rows = list(csv.reader(io.StringIO(outputs["csv"], newline="")))
        kinds = [row[0] for row in rows[1:]]
        self.assertEqual(kinds.count("broken link") + kinds.count("broken external link"),
                         totals["broken"])
        self.assertEqual(kinds.count("missing anchor"), totals["missingAnchors"])

        root = ET.fromstring(outputs["junit"])
        self.assertEqual(root.tag, "testsuites")
        cases = root.findall("./testsuite/testcase")
        self.assertEqual(sorted(c.get("name") for c in cases),
                         sorted(p["url"] for p in data["pagesRead"]))
        failures = [f for c in cases for f in c.findall("failure")]
        referred = sum(len(b["referrers"]) for b in data["brokenLinks"] + data["externalBroken"])
        referred += sum(len(a["referrers"]) for a in data["missingAnchors"])
        self.assertEqual(len(failures), referred)
        self.assertEqual(int(root.get("failures")),
                         len([c for c in cases if c.findall("failure")]))
        self.assertEqual(int(root.get("tests")), len(cases))

        md = outputs["markdown"].splitlines()
        table = [line for line in md if line.startswith("| ")]
        self.assertEqual(table[0], "| Problem | Page | Line | Tag | Link | Detail |")
        self.assertEqual(table[1], "| --- | --- | --- | --- | --- | --- |")
        self.assertEqual(len(table) - 2, referred + totals["redirects"])
        for line in table:
            self.assertEqual(line.replace("\\|", "").count("|"), 7, line)

    def test_an_output_not_written_still_ends_with_the_summary(self):
        with open("/dev/full", "w") as full:
            r = subprocess.run([cli_e2e.BINARY, "check", self.url], env=self.ws.env(),
                               stdout=full, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(lines[0], "arbormap: error: could not write to standard output: "
                                   "No space left on device (28)")
        self.assertEqual(numbers(lines[1])[2:], [2, 1, 1])

    def test_output_to_a_file_and_to_standard_output(self):
        out = self.path("report.txt")
        r = self.check("-o", out, "--quiet", self.url)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (3, "", ""))
        with open(out) as f:
            text = f.read()
        r = self.check("-o", "-", self.url)
        self.assertEqual(r.stdout.splitlines()[:-1], text.splitlines()[:-1])
        # --report writes the crawl report beside it, by its extension.
        r = self.check("--report", self.path("r.json"), "--format", "csv", self.url)
        self.assertTrue(r.stdout.startswith("kind,url,"), r.stdout)
        with open(self.path("r.json")) as f:
            self.assertEqual(json.load(f)["totals"]["broken"], 2)
        # "-" is standard output for the report too, never a file of that name.
        r = self.check("--report", "-", "-o", self.path("out.csv"), "--format", "csv", self.url)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertTrue(r.stdout.startswith("Crawl report\nResult: done\n"), r.stdout)
        self.assertFalse(os.path.exists(self.path("-")))
        r = self.check("--report", "-", self.url)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--report must not name the --output file", r.stderr)
        r = self.ws.run(self.url, "--report", "-", "--quiet", "--document", self.path("x.html"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("Crawl report\n"), r.stdout)
        self.assertTrue(r.stdout.endswith("\n<a href=\"out/outline.html\">out/outline.html</a>\n"),
                        r.stdout)
        self.assertFalse(os.path.exists(self.path("-")))

    def test_a_folder_and_a_local_page(self):
        r = self.check(self.www)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("file://%s/missing.html (File does not exist)" % self.www, r.stdout)
        r = self.check("--format", "json", os.path.join(self.www, "clean.html"))
        self.assertEqual(r.returncode, 0, r.stderr)
        data = json.loads(r.stdout)
        self.assertEqual([p["url"] for p in data["pagesRead"]],
                         ["file://%s/%s" % (self.www, n) for n in ("b.html", "clean.html")])
        r = self.check(os.path.join(self.www, "gone.html"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("Nothing was read from file://%s/gone.html." % self.www, r.stderr)
        self.assertIn("  file://%s/gone.html (File does not exist)" % self.www, r.stdout)

    def test_depth_has_no_limit_but_the_one_given(self):
        r = self.check("--format", "json", self.url)
        pages = {p["url"] for p in json.loads(r.stdout)["pagesRead"]}
        self.assertIn(self.url + "deep12.html", pages)
        r = self.check("--format", "json", "--depth", "3", self.url)
        pages = {p["url"] for p in json.loads(r.stdout)["pagesRead"]}
        self.assertIn(self.url + "deep3.html", pages)
        self.assertNotIn(self.url + "deep4.html", pages)
        self.assertIn("1 link beyond --depth 3 not followed", r.stderr.splitlines())
        r = self.check("--max-pages", "2", "--format", "json", self.url)
        self.assertEqual(json.loads(r.stdout)["pages"], 2)
        self.assertTrue(any(re.match(r"^stopped by --max-pages 2: \d+ links? not followed$", l)
                            for l in r.stderr.splitlines()), r.stderr)

    def test_patterns_are_searched_for_and_apply_to_external_links(self):
        r = self.check("--format", "json", "--exclude", r"deep[0-9]*\.html", self.url)
        pages = {p["url"] for p in json.loads(r.stdout)["pagesRead"]}
        self.assertFalse(any("deep" in p for p in pages), pages)
        self.assertIn(self.url + "a.html", pages)
        # Anchored: only URLs that end in "a.html" (the start page always).
        r = self.check("--format", "json", "--include", r"a\.html$", self.url)
        pages = {p["url"] for p in json.loads(r.stdout)["pagesRead"]}
        self.assertEqual(pages, {self.url, self.url + "a.html"})
        self.ext.paths.clear()
        r = self.check("--format", "json", "--check-external", "--exclude", "/bad$", self.url)
        data = json.loads(r.stdout)
        self.assertEqual(data["externalBroken"], [])
        self.assertNotIn("/bad", self.ext.paths)
        self.assertIn("/good", self.ext.paths)

    def test_external_timeout_leaves_the_rest_unchecked(self):
        # A server that takes connections and never answers them.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            target = "http://127.0.0.1:%d/never" % silent.getsockname()[1]
            page = os.path.join(self.ws.dir, "out.html")
            with open(page, "w") as f:
                f.write('<a href="%s">never</a>' % target)
            r = self.check("--check-external", "--external-timeout", "1", "--format", "json",
                           page)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = json.loads(r.stdout)
        self.assertEqual([u["url"] for u in data["externalUnchecked"]], [target])
        self.assertEqual(data["externalBroken"], [])

    def test_several_sites_add_up(self):
        one = json.loads(self.check("--format", "json", self.url + "clean.html").stdout)
        both = json.loads(self.check("--format", "json", self.url + "clean.html",
                                     os.path.join(self.www, "clean.html")).stdout)
        self.assertEqual(both["totals"]["pages"], 2 * one["totals"]["pages"])
        self.assertEqual(both["totals"]["links"], 2 * one["totals"]["links"])

    def on_terminal(self, args, extra_env=None, status=3, command=None):
        """What the check (or command) writes to a terminal on standard output
        and on standard error."""
        env = self.ws.env()
        env.pop("NO_COLOR", None)
        env["TERM"] = "xterm"
        env.update(extra_env or {})
        master, slave = pty.openpty()
        command = command or [cli_e2e.BINARY, "check", *args]
        proc = subprocess.Popen(command, env=env, stdout=slave, stderr=slave, close_fds=True,
                                cwd=self.ws.dir)
        os.close(slave)
        out = b""
        deadline = time.time() + 60
        while time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
            elif proc.poll() is not None:
                break
        os.close(master)
        self.assertEqual(proc.wait(timeout=30), status)
        return out.decode("utf-8")

    def test_colour_only_on_a_terminal_and_never_with_no_color(self):
        self.assertIn("\033[31m", self.on_terminal([self.url]))
        self.assertNotIn("\033[3", self.on_terminal([self.url], {"NO_COLOR": "1"}))
        # Set but empty, it asks for nothing; TERM=dumb has no colours.
        self.assertIn("\033[31m", self.on_terminal([self.url], {"NO_COLOR": ""}))
        self.assertNotIn("\033[3", self.on_terminal([self.url], {"TERM": "dumb"}))

    def test_status_line_on_a_terminal_says_what_it_waits_for(self):
        self.server.slow_path = "/deep3.html"
        shown = self.on_terminal(["--connections", "1", self.url], {"NO_COLOR": "1"})
        port = self.server.server_address[1]
        self.assertRegex(shown, r"\[\d+ read, \d+ waiting(, \d+/s)?\] waiting for "
                                r"127\.0\.0\.1:%d \(\d+ s\)" % port)
        self.assertRegex(shown, r"\[\d+ read, \d+ waiting(, \d+/s)?\] Reading \.\.\. http://")
        # The failures are told once, by the report: their status lines pass.
        self.assertIn("CONNECT FAILED", shown)
        self.assertNotRegex(shown, r"CONNECT FAILED[^\r]*\r\n")
        self.assertEqual(shown.count("missing.html (404"), 1)

    def test_retries_pass_on_the_status_line_of_a_terminal(self):
        refused = "http://127.0.0.1:%d/" % cli_e2e.free_port()
        reason = "Could not connect: Connection refused (111)"
        for name, command in [("check", None),
                              ("scan", self.ws.scan_args(refused, "--document",
                                                         self.path("x.html")))]:
            with self.subTest(name):
                shown = self.on_terminal([refused], {"NO_COLOR": "1"}, status=1,
                                         command=command)
                for attempt in (2, 3):
                    self.assertRegex(shown, r"\r\033\[K\[0 read, \d+ waiting\] retry %d of 3 "
                                            r"later: %s: %s(\r|$)" % (attempt, re.escape(refused),
                                                                      re.escape(reason)))
                # They pass: none keeps a line of its own.
                self.assertNotRegex(shown, r"retry [^\r]*\n")
                self.assertNotIn("retry 4", shown)
        # Off a terminal the status lines are the page's own, a retry none of them.
        r = self.ws.run(refused, "--document", self.path("x.html"))
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("retry", r.stderr)

    def test_each_failure_reason_is_told_once(self):
        refused = "http://127.0.0.1:%d/" % cli_e2e.free_port()
        reason = "Could not connect: Connection refused (111)"
        gone = "file://%s/gone.html" % self.www
        cases = [
            # (command line, where the reason stays, the last words about it)
            (self.ws.scan_args(refused), "CONNECT FAILED to %s: %s" % (refused, reason),
             "Error: Nothing was read from %s." % refused),
            (self.ws.scan_args(refused, "--quiet"), None,
             "Error: Nothing was read from %s: %s" % (refused, reason)),
            ([cli_e2e.BINARY, "check", refused], "  %s (%s)" % (refused, reason),
             "Error: Nothing was read from %s." % refused),
            ([cli_e2e.BINARY, "check", "-o", self.path("r.txt"), refused], None,
             "Error: Nothing was read from %s: %s" % (refused, reason)),
            ([cli_e2e.BINARY, "check", "-o", self.path("r.txt"), "--report", "-", refused],
             "    failed after 3 attempts: %s" % reason,
             "Error: Nothing was read from %s." % refused),
            ([cli_e2e.BINARY, "check", os.path.join(self.www, "gone.html")],
             "  %s (File does not exist)" % gone, "Error: Nothing was read from %s." % gone),
        ]
        for args, kept, last in cases:
            with self.subTest(args=args[1:]):
                r = subprocess.run(args, env=self.ws.env(), capture_output=True, text=True,
                                   timeout=120, cwd=self.ws.dir)
                self.assertEqual(r.returncode, 1, r.stderr)
                shown = r.stdout + r.stderr
                why = reason if "gone" not in last else "File does not exist"
                self.assertEqual(shown.count(why), 1, shown)
                self.assertIn(last, shown.splitlines())
                if kept:
                    self.assertIn(kept, shown.splitlines())

    def test_ctrl_c_exits_130_with_what_was_found(self):
        stop(self.server)
        self.server = serve(SiteHandler, self.www, delay=0.4)
        url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        out = self.path("stopped.json")
        proc = subprocess.Popen([cli_e2e.BINARY, "check", "--connections", "1", "--format",
                                 "json", "-o", out, url], env=self.ws.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(self.server.requested.wait(30))
        time.sleep(0.6)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, err)
        with open(out) as f:
            data = json.load(f)
        self.assertEqual(data["result"], "stopped")
        self.assertGreater(data["states"]["Unscanned"], 0)
        self.assertEqual(numbers(err.splitlines()[-1]), numbers(data["checkSummary"]))

    def test_scan_says_how_it_went(self):
        r = self.ws.run(self.url, "--max-pages", "3", "--document", self.path("index.html"))
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(numbers(lines[-2])[0], 3)
        self.assertRegex(lines[-1], r"^stopped by --max-pages 3: \d+ links? not followed$")
        r = self.ws.run(self.url, "--document", self.path("index.html"))
        self.assertEqual(r.stderr.splitlines()[-1], "1 link beyond --depth 10 not followed")
        r = self.ws.run(self.url, "--quiet", "--fail-on-broken")
        self.assertEqual((r.returncode, r.stderr), (3, ""))
        # A missing anchor alone fails it too.
        with open(os.path.join(self.www, "anchor.html"), "w") as f:
            f.write('<a href="a.html#nothere">x</a>')
        r = self.ws.run(self.url + "anchor.html", "--quiet", "--fail-on-broken")
        self.assertEqual((r.returncode, r.stderr), (3, ""))


REPO = os.path.dirname(os.path.dirname(cli_e2e.HERE))
README_HOME = "/home/me/arbormap"


def fenced_blocks(text):
    """The README's fenced blocks, in order, without their fences."""
    return [m.group(1) for m in re.finditer(r"^```\n(.*?)^```$", text, re.M | re.S)]


def command_of(block):
    """The shell words of a command block, its continued lines joined."""
    return block.replace("\\\n", " ").split()


class Readme(unittest.TestCase):
    """Each README example whose output is shown prints that output: run in a
    copy of examples/, with the copy's folder shown as README_HOME and the
    summary's time as the README's."""

    def setUp(self):
        self.ws = Workspace("tiny")
        self.root = os.path.join(self.ws.dir, "project")
        shutil.copytree(os.path.join(REPO, "examples"), os.path.join(self.root, "examples"))
        os.makedirs(os.path.join(self.root, "out"))
        with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
            self.blocks = fenced_blocks(f.read())

    def tearDown(self):
        self.ws.cleanup()

    def run_example(self, words):
        self.assertEqual(words[0], "build/arbormap")
        return subprocess.run([cli_e2e.BINARY, *words[1:]], cwd=self.root, env=self.ws.env(),
                              capture_output=True, text=True, timeout=120)

    def shown(self, text, like):
        text = text.replace("file://" + self.root, "file://" + README_HOME)
        found = re.search(r" checked in (\d+\.\d\d) s: ", like)
        if found:
            text = re.sub(r" checked in \d+\.\d\d s: ", " checked in %s s: " % found.group(1),
                          text)
        return text

    def block_after(self, start):
        at = next(i for i, b in enumerate(self.blocks) if b.startswith(start))
        return command_of(self.blocks[at]), self.blocks[at + 1]

    def test_check_example(self):
        words, output = self.block_after("build/arbormap check examples/site/")
        r = self.run_example(words)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.shown(r.stdout, output), output)

    def test_report_example(self):
        words, output = self.block_after("build/arbormap scan --site examples/site/ --page-image "
                                         "examples/icons/page.gif \\\n    --folder-image "
                                         "examples/icons/folder.gif --output out/outline.html "
                                         "\\\n    --document out/index.html --report")
        r = self.run_example(words)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, '<a href="outline.html">outline.html</a>\n')
        with open(os.path.join(self.root, "out", "report.txt"), encoding="utf-8") as f:
            self.assertEqual(self.shown(f.read(), output), output)

    def test_ci_example_writes_junit_and_a_table(self):
        words, _ = self.block_after("build/arbormap check --format junit")
        site = os.path.join(self.root, "examples", "site")
        server = serve(SiteHandler, site)
        try:
            url = "http://127.0.0.1:%d/" % server.server_address[1]
            r = self.run_example([url if w == "http://127.0.0.1:8000/" else w for w in words])
        finally:
            stop(server)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        numbers(r.stderr.strip())
        root = ET.parse(os.path.join(self.root, "out", "links.xml")).getroot()
        self.assertEqual(root.tag, "testsuites")
        self.assertGreater(int(root.get("tests")), 0)
        with open(os.path.join(self.root, "out", "links.md"), encoding="utf-8") as f:
            self.assertIn("| Problem | Page | Line | Tag | Link | Detail |", f.read())

    def test_broken_link_example(self):
        at = next(i for i, b in enumerate(self.blocks) if b.startswith("  file:///home/me/www/"))
        shown = self.blocks[at]
        link = re.search(r'line (\d+), a href: "([^"]*)"', shown)
        www = os.path.join(self.ws.dir, "www", "site")
        os.makedirs(www)
        with open(os.path.join(www, "index.html"), "w") as f:
            f.write("<html>\n" * (int(link.group(1)) - 1) +
                    '<a href="missing.html">%s</a>\n' % link.group(2))
        report = os.path.join(self.ws.dir, "report.txt")
        r = self.ws.run(www + "/", "--report", report, "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(report, encoding="utf-8") as f:
            text = f.read().replace("file://" + www, "file:///home/me/www/site")
        self.assertIn(shown, text)

    def test_summary_line_in_the_scan_notes_is_the_examples(self):
        words, output = self.block_after("build/arbormap check examples/site/")
        with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("(`%s`)" % output.rstrip("\n").split("\n")[-1], text)


class Version(unittest.TestCase):
    def test_one_version_number_everywhere(self):
        r = subprocess.run([cli_e2e.BINARY, "--version"], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0)
        number = re.fullmatch(r"arbormap (\d+(?:\.\d+)*)\n", r.stdout).group(1)
        # The About box of the page says it in the control's own words.
        with open(os.path.join(REPO, "app", "webui", "assets", "page.html"),
                  encoding="utf-8") as f:
            page = f.read()
        self.assertEqual(re.findall(r"Version (\d+(?:\.\d+)*)", page), [number])


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

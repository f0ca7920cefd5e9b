"""End-to-end tests of `arbormap scan` against ordinary servers and folders: Python's
http.server, a server that sends no Content-Length, folder names with characters that
mean something in a pattern, links that try to leave the site, and starts that read
nothing."""
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import unittest

import cli_e2e
from cli_e2e import QuietHandler, QuietServer, Workspace, free_port, wait_for_port

REPO = os.path.dirname(os.path.dirname(cli_e2e.HERE))
HREF = re.compile(r'<a href="([^"]*)">')


def links(outline, prefix):
    """The outline's links in file order, relative to prefix."""
    found = HREF.findall(outline)
    for link in found:
        assert link.startswith(prefix), (link, prefix)
    return [link[len(prefix):] for link in found]


def serve(ws, handler=QuietHandler):
    server = QuietServer(("127.0.0.1", 0), lambda *a, **k: handler(*a, directory=ws.dir, **k))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class NoLengthHandler(QuietHandler):
    """Every answer as a dynamic page under HTTP/1.0: no Content-Length, the end of
    the body is the end of the connection."""

    def send_header(self, keyword, value):
        if keyword.lower() != "content-length":
            super().send_header(keyword, value)


class ExampleSite(unittest.TestCase):
    """The bundled example site, over file: and over HTTP, gives the same pages."""

    def setUp(self):
        self.ws = Workspace(os.path.join("..", "..", "examples", "site"))
        self.file_prefix = "file://" + self.ws.site + "/"

    def tearDown(self):
        self.ws.cleanup()

    def crawl_file(self):
        r = self.ws.run(self.ws.site + "/", "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        return links(self.ws.outline(), self.file_prefix)

    def crawl_http(self, handler, start="/site"):
        server = serve(self.ws, handler)
        try:
            prefix = "http://127.0.0.1:%d/site/" % server.server_port
            r = self.ws.run("http://127.0.0.1:%d%s" % (server.server_port, start), "--quiet")
            self.assertEqual(r.returncode, 0, r.stderr)
            return links(self.ws.outline(), prefix)
        finally:
            server.shutdown()
            server.server_close()

    def test_python_server_lists_the_same_pages_as_the_folder(self):
        # "/site" answers with a relative redirect to "/site/", and so do the
        # folder links inside the site ("events").
        expected = self.crawl_file()
        self.assertIn("events/", expected)
        self.assertGreater(len(expected), 15)
        self.assertEqual(self.crawl_http(QuietHandler), expected)

    def test_pages_without_content_length_are_listed(self):
        expected = self.crawl_file()
        self.assertEqual(self.crawl_http(NoLengthHandler, "/site/"), expected)


class PatternCharactersAndHosts(unittest.TestCase):
    def test_folder_names_with_pattern_characters_crawl(self):
        for name in ("c++site", "site (old)", "a.b[1]$"):
            with self.subTest(name=name):
                ws = Workspace("tiny")
                try:
                    folder = os.path.join(ws.dir, name)
                    shutil.move(ws.site, folder)
                    r = ws.run(folder + "/", "--quiet")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(len(links(ws.outline(), "file://")), 4, ws.outline())
                finally:
                    ws.cleanup()

    def test_upper_case_host_crawls(self):
        ws = Workspace("tiny")
        server = serve(ws)
        try:
            r = ws.run("http://LOCALHOST:%d/site/" % server.server_port, "--quiet")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(HREF.findall(ws.outline())), 4, ws.outline())
        finally:
            server.shutdown()
            server.server_close()
            ws.cleanup()


class LeavingTheSite(unittest.TestCase):
    """Links that name a local file outside the site: never opened."""

    def setUp(self):
        self.ws = Workspace("tiny")
        # The sentinel lies beside the site; a crawl that opened it would
        # say so in its trace ("Scanning ...") and find its link.
        self.sentinel = os.path.join(self.ws.dir, "secret.html")
        with open(self.sentinel, "w") as f:
            f.write('<html><a href="leaked.html">x</a></html>')

    def tearDown(self):
        self.ws.cleanup()

    def add_links(self, *hrefs):
        with open(os.path.join(self.ws.site, "index.html"), "a") as f:
            for href in hrefs:
                f.write('<a href="%s">x</a>\n' % href)

    def trace_run(self, start):
        return self.ws.run(start, "--trace", "weblib/webscan=l", "--quiet")

    def assert_sentinel_untouched(self, r):
        self.assertEqual(r.returncode, 0, r.stderr)
        scanned = [line for line in r.stderr.splitlines() if "Scanning " in line]
        self.assertTrue(scanned, r.stderr)
        for line in scanned:
            self.assertNotIn("secret.html", line)
            self.assertNotIn("leaked.html", line)
        self.assertNotIn("secret.html", self.ws.outline())

    def test_dot_segments_do_not_climb_out_of_a_folder_site(self):
        self.add_links("sub/../../secret.html", "./sub/./../../secret.html")
        self.assert_sentinel_untouched(self.trace_run(self.ws.site + "/"))

    def test_http_pages_never_reach_local_files(self):
        server = serve(self.ws)
        try:
            start = "http://127.0.0.1:%d/site/" % server.server_port
            self.add_links("file://" + self.sentinel + "?" + start, "file://" + self.sentinel)
            self.assert_sentinel_untouched(self.trace_run(start))
        finally:
            server.shutdown()
            server.server_close()


class NothingRead(unittest.TestCase):
    """A start that reads nothing fails, keeps the old outline and says why."""

    def setUp(self):
        self.ws = Workspace("tiny")
        self.old = b"<html>the old outline</html>\n"
        with open(os.path.join(self.ws.out, "outline.html"), "wb") as f:
            f.write(self.old)

    def tearDown(self):
        self.ws.cleanup()

    def test_failed_starts(self):
        closed = free_port()  # nothing listens there
        # A scheme without a connection (ftp:) is a usage error, said before any crawl.
        r = self.ws.run("ftp://127.0.0.1/pub/")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("arbormap: error: cannot crawl ftp://127.0.0.1/pub/: URL references "
                      "unsupported protocol 'ftp'", r.stderr)
        cases = [
            ("http://127.0.0.1:%d/site/" % closed, "CONNECT FAILED to http://127.0.0.1:%d/site/: "
             % closed),
            ("http://nohost.invalid/site/", "Could not find HTTP host nohost.invalid"),
            (os.path.join(self.ws.dir, "no-such-folder") + "/", "Directory does not exist"),
        ]
        for start, reason in cases:
            with self.subTest(start=start):
                r = self.ws.run(start)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertIn("Error: Nothing was read from ", r.stderr)
                self.assertIn("Scan Failed.", r.stderr)
                self.assertNotIn("Done scanning.", r.stderr)
                self.assertEqual(r.stdout, "")
                with open(os.path.join(self.ws.out, "outline.html"), "rb") as f:
                    self.assertEqual(f.read(), self.old)


class CommandLine(unittest.TestCase):
    def run_cli(self, *args):
        return subprocess.run([cli_e2e.BINARY, *args], capture_output=True, text=True,
                              timeout=30, env={**os.environ, "ARBORMAP_HOME": "/nonexistent"})

    def test_help_and_errors(self):
        for command in ("check", "scan", "ui"):
            for flag in ("--help", "-h"):
                r = self.run_cli(command, flag)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith("Usage: arbormap " + command), r.stdout)
        r = self.run_cli("scan", "--no-such-option")
        self.assertEqual(r.returncode, 2)
        self.assertTrue(
            r.stderr.startswith("arbormap: error: unknown option --no-such-option\n"), r.stderr)
        r = self.run_cli("scan", "--site")
        self.assertTrue(r.stderr.startswith("arbormap: error: option --site needs a value\n"),
                        r.stderr)
        r = self.run_cli()
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith("arbormap: error: missing command"), r.stderr)
        self.assertIn("Usage:", r.stderr)

    def test_missing_icons_warn(self):
        ws = Workspace("tiny")
        try:
            os.remove(os.path.join(ws.out, "page.gif"))
            r = ws.run(ws.site + "/")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("arbormap: warning: the page icon %s does not exist"
                          % os.path.join(ws.out, "page.gif"), r.stderr)
            self.assertNotIn("folder icon", r.stderr)
        finally:
            ws.cleanup()

    def test_readme_example_runs_as_written(self):
        out = os.path.join(REPO, "out")
        existed = os.path.isdir(out)
        os.makedirs(out, exist_ok=True)
        target = os.path.join(out, "readme-example.html")
        try:
            r = subprocess.run(
                [cli_e2e.BINARY, "scan", "--site", "examples/site", "--page-image",
                 "examples/icons/page.gif", "--folder-image", "examples/icons/folder.gif",
                 "--output", "out/readme-example.html", "--document", "out/index.html",
                 "--quiet"], cwd=REPO, capture_output=True, text=True, timeout=60,
                env={**os.environ, "ARBORMAP_HOME": os.path.join(out, ".home")})
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            self.assertEqual(r.stdout, '<a href="readme-example.html">readme-example.html</a>\n')
        finally:
            if os.path.exists(target):
                os.remove(target)
            shutil.rmtree(os.path.join(out, ".home"), ignore_errors=True)
            if not existed:
                shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)

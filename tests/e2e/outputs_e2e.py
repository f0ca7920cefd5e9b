"""End-to-end tests of where `arbormap scan` writes and what it sends: outputs
that are FIFOs, links, device nodes (made in the test's own folder), folders or
standard output; a control file that would add a header to every request; the
sitemap of URLs with brackets, "]]>", "&" and non-ASCII bytes, and of pages
whose dates are real, out of range or junk."""
import http.server
import json
import os
import re
import signal
import stat
import subprocess
import sys
import threading
import unittest
import urllib.parse
import urllib.request

import cli_e2e
from cli_e2e import Workspace, schema_errors, served, stop_server


def kind(path):
    mode = os.lstat(path).st_mode
    for name, test in (("link", stat.S_ISLNK), ("file", stat.S_ISREG), ("fifo", stat.S_ISFIFO),
                       ("char", stat.S_ISCHR), ("folder", stat.S_ISDIR)):
        if test(mode):
            return name
    return "other"


def make_char_device(path, major, minor):
    """A device node in the test's folder; None, or why it cannot be made here."""
    if os.geteuid() != 0:
        return "making a device node needs root"
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
        os.close(os.open(path, os.O_WRONLY))
    except OSError as e:
        return "no device node here: %s" % e
    return None


class FifoReader:
    """Reads a FIFO to its end on a thread of its own."""

    def __init__(self, path):
        self.data = None
        self.thread = threading.Thread(target=self._read, args=(path,), daemon=True)
        self.thread.start()

    def _read(self, path):
        with open(path, "rb") as f:
            self.data = f.read()

    def join(self):
        self.thread.join(timeout=60)
        return self.data


class Outputs(unittest.TestCase):
    """--report and --output into what is not a plain file."""

    def setUp(self):
        self.ws = Workspace("tiny")
        self.site = self.ws.site + "/"

    def tearDown(self):
        self.ws.cleanup()

    def report(self, target, *extra):
        return self.ws.run(self.site, "--report", target, "--quiet", *extra, timeout=60)

    def test_report_into_a_fifo(self):
        fifo = os.path.join(self.ws.dir, "report.fifo")
        os.mkfifo(fifo)
        reader = FifoReader(fifo)
        r = self.report(fifo)
        data = reader.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNotNone(data)
        self.assertTrue(data.startswith(b"Crawl report\n"), data[:200])
        self.assertIn(b"Result: done", data)
        self.assertEqual(kind(fifo), "fifo")

    def test_report_and_outline_through_links(self):
        real = os.path.join(self.ws.dir, "real")
        links = os.path.join(self.ws.dir, "links")
        os.makedirs(real)
        os.makedirs(links)
        target = os.path.join(real, "report.json")
        with open(target, "w") as f:
            f.write("old")
        os.chmod(target, 0o640)
        # A chain: links/report.json -> links/hop -> ../real/report.json
        os.symlink("hop", os.path.join(links, "report.json"))
        os.symlink("../real/report.json", os.path.join(links, "hop"))
        outline_link = os.path.join(links, "outline.html")
        os.symlink(os.path.join(real, "outline.html"), outline_link)  # dangling until written
        r = self.ws.run(self.site, "--report", os.path.join(links, "report.json"), "--quiet",
                        "--output", outline_link)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(target) as f:
            self.assertEqual(json.load(f)["result"], "done")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
        with open(os.path.join(real, "outline.html"), encoding="latin-1") as f:
            self.assertIn("<HTML>", f.read().upper())
        for name in ("report.json", "hop", "outline.html"):
            self.assertEqual(kind(os.path.join(links, name)), "link", name)
        self.assertEqual(sorted(os.listdir(real)), ["outline.html", "report.json"])
        self.assertEqual(sorted(os.listdir(links)), ["hop", "outline.html", "report.json"])

    def test_report_into_device_nodes(self):
        null = os.path.join(self.ws.dir, "null")
        full = os.path.join(self.ws.dir, "full")
        why = make_char_device(null, 1, 3) or make_char_device(full, 1, 7)
        if why:
            self.skipTest(why)
        r = self.report(null)
        self.assertEqual(r.returncode, 0, r.stderr)
        # A device that fails the write: the failure is said and the exit is 1.
        r = self.report(full)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("could not write the report %s: No space left on device (28)" % full,
                      r.stderr)
        for node in (null, full):
            self.assertEqual(kind(node), "char", node)

    def test_report_to_standard_output(self):
        r = self.report("-", "--document", os.path.join(self.ws.out, "index.html"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("Crawl report\n"), r.stdout[:200])
        # The report, then the anchor the page prints once applied.
        self.assertTrue(r.stdout.endswith('<a href="outline.html">outline.html</a>\n'),
                        r.stdout[-200:])
        self.assertFalse(os.path.exists(os.path.join(self.ws.dir, "-")))

    def test_outline_into_a_fifo(self):
        fifo = os.path.join(self.ws.dir, "outline.fifo")
        os.mkfifo(fifo)
        reader = FifoReader(fifo)
        r = self.ws.run(self.site, "--quiet", "--output", fifo, timeout=60)
        data = reader.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"a.html", data)
        self.assertEqual(kind(fifo), "fifo")

    def test_folders_are_refused_and_left_alone(self):
        folder = os.path.join(self.ws.dir, "folder")
        os.makedirs(folder)
        # Refused as bad usage before any request.
        r = self.report(folder)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("cannot write the report %s: it is a folder" % folder, r.stderr)
        # The outline's folder check sees it before the crawl.
        r = self.ws.run(self.site, "--quiet", "--output", folder)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("cannot write the outline %s: it is a folder" % folder, r.stderr)
        self.assertNotIn("Starting to scan.", r.stderr)
        self.assertEqual(kind(folder), "folder")
        self.assertEqual(os.listdir(folder), [])


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    """One page; every request's header lines are kept in the server's list."""

    def do_GET(self):
        self.server.requests.append((self.path, list(self.headers.items())))
        body = b"<html><title>Home</title></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class ControlFile(unittest.TestCase):
    """A value in a control file passes the same check as its option."""

    def setUp(self):
        self.ws = Workspace("tiny")
        self.server, self.port = served(RecordingHandler)
        self.server.requests = []
        self.control = os.path.join(self.ws.dir, "control.dat")
        self.site = "http://127.0.0.1:%d/" % self.port

    def tearDown(self):
        stop_server(self.server)
        self.ws.cleanup()

    def saved_with_agent(self, agent):
        """A control file as the command saves it, with its user agent replaced."""
        if os.path.exists(self.control):
            os.remove(self.control)
        r = self.ws.run(self.site, "--control", self.control, "--user-agent", "Bot", "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.control, "rb") as f:
            data = f.read()
        self.assertIn(b"{user-agent} {Bot}", data)
        with open(self.control, "wb") as f:
            f.write(data.replace(b"{Bot}", b"{" + agent + b"}"))
        self.server.requests.clear()

    def test_user_agent_with_a_line_break_is_refused(self):
        for agent, shown in ((b"Bot\r\nX-Injected: yes", r'"Bot\r\nX-Injected: yes"'),
                             (b"Bot\nX-Injected: yes", r'"Bot\nX-Injected: yes"')):
            with self.subTest(shown=shown):
                self.saved_with_agent(agent)
                r = self.ws.run(self.site, "--control", self.control, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("arbormap: error: bad value in the control file %s: user-agent %s "
                              "(one line of text)" % (self.control, shown), r.stderr)
                self.assertNotIn("Starting to scan.", r.stderr)
                self.assertEqual(self.server.requests, [])
                self.assertEqual(r.stdout, "")

    def test_a_good_agent_from_the_file_is_sent(self):
        self.saved_with_agent(b"Filebot/1")
        r = self.ws.run(self.site, "--control", self.control, "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        agents = [dict(h).get("User-Agent") for _, h in self.server.requests]
        self.assertEqual(agents, ["Filebot/1"])
        for _, headers in self.server.requests:
            self.assertNotIn("X-Injected", dict(headers))


class PageControlFile(unittest.TestCase):
    """The page loads a control file too: a bad value is left out, with a warning."""

    def test_page_leaves_the_bad_user_agent_out(self):
        ws = Workspace("tiny")
        try:
            control = os.path.join(ws.dir, "control.dat")
            with open(control, "wb") as f:
                f.write(b"KXPStream 1 {http://127.0.0.1:9/} {} {} {} {} {} "
                        b"{user-agent} {Bot\r\nX-Injected: yes} {depth} {3} \n")
            proc = subprocess.Popen([cli_e2e.BINARY, "ui", "--port", str(cli_e2e.free_port()),
                                     "--control", control], env=ws.env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                line = proc.stdout.readline()
                address = re.search(r"(http://127\.0\.0\.1:\d+)/\?token=(\w+)", line)
                self.assertIsNotNone(address, line)
                request = urllib.request.Request(address.group(1) + "/api/state",
                                                 headers={"X-Arbormap-Token": address.group(2)})
                with urllib.request.urlopen(request, timeout=30) as answer:
                    state = json.load(answer)
            finally:
                proc.send_signal(signal.SIGINT)
                _, err = proc.communicate(timeout=30)
            self.assertEqual(state["crawl"]["userAgent"], "")
            self.assertEqual(state["crawl"]["depth"], 3)
            self.assertIn("arbormap: warning: bad value in the control file %s left out: "
                          r'user-agent "Bot\r\nX-Injected: yes" (one line of text)' % control, err)
        finally:
            ws.cleanup()


class OddSitemapHandler(http.server.BaseHTTPRequestHandler):
    """Pages whose names hold brackets, "]]>", "&" and non-ASCII bytes, with
    real, out-of-range, junk or no dates."""
    PAGES = {
        "/": (None, '<html><title>Home</title>'
                    '<a href="c[1].html">c</a> <a href="q.html?x=[2]&amp;y=1">q</a> '
                    '<a href="caf%C3%A9.html">e</a> <a href="fish&amp;chips.html">f</a> '
                    '<a href="moved">m</a> <a href="far.html">far</a> <a href="junk.html">j</a> '
                    '<a href="never.html">n</a></html>'),
        "/c[1].html": ("Wed, 01 May 2024 12:30:00 GMT", "<html></html>"),
        "/q.html": ("Thu, 02 May 2024 08:00:00 GMT", "<html></html>"),
        "/caf\u00e9.html": ("Fri, 03 May 2024 09:15:30 GMT", "<html></html>"),
        "/fish&chips.html": (None, "<html></html>"),
        "/r]]>s.html": ("Sat, 04 May 2024 10:00:00 GMT", "<html></html>"),
        "/far.html": ("Fri, 31 Dec 9999 23:59:59 GMT", "<html></html>"),
        "/junk.html": ("yesterday, around noon", "<html></html>"),
        "/never.html": ("Thu, 01 Jan 1970 00:00:00 GMT", "<html></html>"),
    }

    def do_GET(self):
        path = urllib.parse.unquote(self.path.split("?")[0])
        if path == "/moved":
            self.send_response(301)
            # Sent as it is: "]]>" in a URL that reaches the sitemap.
            self.send_header("Location", "/r]]>s.html")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        page = self.PAGES.get(path)
        if page is None:
            self.send_error(404)
            return
        date, text = page
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        if date:
            self.send_header("Last-Modified", date)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class OddSitemap(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        self.server, self.port = served(OddSitemapHandler)
        self.base = "http://127.0.0.1:%d/" % self.port

    def tearDown(self):
        stop_server(self.server)
        self.ws.cleanup()

    def test_locations_and_dates(self):
        sitemap = os.path.join(self.ws.out, "sitemap.xml")
        r = self.ws.run(self.base, "--sitemap", sitemap, "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(schema_errors(sitemap, "sitemap.xsd"), "")
        with open(sitemap, encoding="utf-8") as f:
            text = f.read()
        records = dict(re.findall(r"<url><loc>([^<]*)</loc>(.*?)</url>", text))
        b = self.base
        self.assertEqual(records, {
            b: "",
            b + "c%5B1%5D.html": "<lastmod>2024-05-01T12:30:00Z</lastmod>",
            b + "q.html?x=%5B2%5D&amp;y=1": "<lastmod>2024-05-02T08:00:00Z</lastmod>",
            b + "caf%C3%A9.html": "<lastmod>2024-05-03T09:15:30Z</lastmod>",
            b + "fish&amp;chips.html": "",
            b + "r%5D%5D%3Es.html": "<lastmod>2024-05-04T10:00:00Z</lastmod>",
            b + "far.html": "",
            b + "junk.html": "",
            b + "never.html": "",
        }, text)
        self.assertNotIn("1969", text)

    def test_sitemap_to_standard_output(self):
        r = self.ws.run(self.base, "--sitemap", "-", "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith('<?xml version="1.0" encoding="UTF-8"?>\n<urlset '),
                        r.stdout[:200])
        self.assertIn("</urlset>\n", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.ws.dir, "-")))

    def test_report_and_sitemap_cannot_both_be_standard_output(self):
        r = self.ws.run(self.base, "--sitemap", "-", "--report", "-")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("--sitemap must name a file of its own", r.stderr)


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

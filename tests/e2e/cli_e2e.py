"""End-to-end tests of `arbormap scan` on fixture folders and local web servers."""
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures")
EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples")
BINARY = None

VBSCRIPT = ("<script language=VBScript>\r\n   function document_onclick()\r\n"
            "   dim targetId, srcElement, targetElement\r\n"
            "   set srcElement = window.event.srcElement\r\n"
            "   if (srcElement.className = \"Outline\") then\r\n"
            "   targetId = srcElement.id & \"d\"\r\n"
            "   set targetElement = document.all(targetId)\r\n"
            "   if (targetElement.style.display = \"none\") then\r\n"
            "   targetElement.style.display = \"\"\r\n"
            "   srcElement.src = \"{F} \"\r\n   else\r\n"
            "   targetElement.style.display = \"none\"\r\n"
            "   srcElement.src = \"{F}\"\r\n   end if\r\n   end if\r\n"
            "   end function\r\n   </script>\r\n   </body>\r\n   </HTML>\r\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server on port %d did not start" % port)


class Workspace:
    """A temporary folder holding a copy of a fixture, the icons and the output."""

    def __init__(self, fixture):
        self.dir = tempfile.mkdtemp(prefix="arbormap-e2e-")
        self.site = os.path.join(self.dir, "site")
        shutil.copytree(os.path.join(FIXTURES, fixture), self.site)
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)
        for icon in ("page.gif", "folder.gif"):
            with open(os.path.join(self.out, icon), "wb") as f:
                f.write(b"GIF89a")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self):
        env = dict(os.environ)
        env["ARBORMAP_HOME"] = self.home
        env.pop("ARBORMAP_TRACE", None)
        return env

    def scan_args(self, site, *extra):
        # The hand-written expectation is the original file, VBScript handler and all.
        return [BINARY, "scan", "--toggle-script", "vbscript", "--site", site,
                "--page-image", os.path.join(self.out, "page.gif"),
                "--folder-image", os.path.join(self.out, "folder.gif"),
                "--output", os.path.join(self.out, "outline.html"), *extra]

    def run(self, site, *extra, timeout=120):
        return subprocess.run(self.scan_args(site, *extra), env=self.env(), cwd=self.dir,
                              capture_output=True, text=True, timeout=timeout)

    def start(self, site, *extra):
        """A scan left running, for the tests that stop it."""
        return subprocess.Popen(self.scan_args(site, *extra), env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def outline(self):
        with open(os.path.join(self.out, "outline.html"), "rb") as f:
            return f.read().decode("latin-1")


def expected_tiny(prefix, root):
    """The outline of the tiny fixture; a file URL path keeps its three slashes."""
    with open(os.path.join(FIXTURES, "tiny-outline.expected")) as f:
        body = f.read()
    body = body.replace("{PREFIX}", prefix).replace("{ROOT}", root)
    return body + VBSCRIPT.replace("{F}", "folder.gif")


SUMMARY = re.compile(r"^[\d,]+ pages?, [\d,]+ links? checked in \d+\.\d\d s: [\d,]+ broken, "
                     r"[\d,]+ missing anchors?, [\d,]+ redirects?$")


def untimed(text):
    """The text with the summary line's time, which differs from run to run, as 0.00 s."""
    return re.sub(r" checked in \d+\.\d\d s: ", " checked in 0.00 s: ", text)


def after_the_crawl(err):
    """The lines before the summary line that ends a scan's standard error."""
    lines = err.rstrip("\n").split("\n")
    assert SUMMARY.match(lines[-1]), err
    return "\n".join(lines[:-1]) + "\n"


def assert_cancelled(test, proc, err):
    """The exit and last lines of a scan stopped with Ctrl-C: the status, then
    what was found so far."""
    test.assertEqual(proc.returncode, 1, err)
    test.assertIn("SCAN CANCELLED.", err)
    test.assertTrue(after_the_crawl(err).endswith("Scan Failed.\n"), err)


class HoldingServer:
    """A listener on 127.0.0.1 that keeps what it accepts open and unanswered,
    unless answer(conn) took care of the connection (and returned True)."""

    def __init__(self, backlog, answer=None):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(backlog)
        self.port = self.listener.getsockname()[1]
        self.held = []
        self._answer = answer
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        self.listener.settimeout(0.2)
        while not self._stop.is_set():
            try:
                conn = self.listener.accept()[0]
            except OSError:
                continue
            if not (self._answer and self._answer(conn)):
                self.held.append(conn)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        for conn in self.held:
            conn.close()
        self.listener.close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    """A crawl stopped mid-reply closes its socket: that is expected here."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class FolderCrawl(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")

    def tearDown(self):
        self.ws.cleanup()

    def test_outline_of_a_folder_matches_the_hand_written_file(self):
        r = self.ws.run(self.ws.site + "/", "--document", os.path.join(self.ws.dir, "index.html"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, '<a href="out/outline.html">out/outline.html</a>\n')
        self.assertIn("Starting to scan.\n", r.stderr)
        self.assertTrue(after_the_crawl(r.stderr).endswith("Done scanning.\n"), r.stderr)
        self.assertEqual(self.ws.outline(), expected_tiny("file:", "//" + self.ws.site))

    def test_relative_options_are_made_absolute(self):
        args = ["scan", "--toggle-script", "vbscript", "--site", "site/", "--page-image", "out/page.gif",
                "--folder-image", "out/./folder.gif", "--output", "out/../out/outline.html",
                "--quiet"]
        r = subprocess.run([BINARY, *args], env=self.ws.env(), cwd=self.ws.dir,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("Done scanning."), 0, "quiet prints no status")
        self.assertEqual(self.ws.outline(), expected_tiny("file:", "//" + self.ws.site))

    def test_missing_options_are_named_in_one_message(self):
        cases = [
            (["--site", self.ws.site], "scan needs --page-image, --folder-image and --output"),
            (["--output", "x.html"], "scan needs --site, --page-image and --folder-image"),
        ]
        for args, message in cases:
            r = subprocess.run([BINARY, "scan", *args], env=self.ws.env(),
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr.splitlines()[0], "arbormap: error: " + message)

    def test_unwritable_outputs_exit_2_before_any_request(self):
        missing = os.path.join(self.ws.dir, "no-such-folder", "x")
        cases = [("--output", missing, "cannot write the outline %s: its folder %s does not exist"
                  % (missing, os.path.dirname(missing))),
                 ("--output", self.ws.out, "cannot write the outline %s: it is a folder"
                  % self.ws.out),
                 ("--report", missing, "cannot write the report %s: its folder" % missing),
                 ("--control", self.ws.out, "cannot keep the control file %s: it is a folder"
                  % self.ws.out)]
        for option, path, message in cases:
            args = self.ws.scan_args(self.ws.site + "/")
            if option == "--output":
                args[-1] = path
            else:
                args += [option, path]
            r = subprocess.run(args, env=self.ws.env(), capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 2, (option, r.stderr))
            self.assertIn("arbormap: error: " + message, r.stderr)
            # Said before any request, not after the crawl.
            self.assertNotIn("Starting to scan.", r.stderr)
            self.assertEqual(r.stdout, "")

    def test_uncrawlable_sites_exit_2(self):
        for site in ("htp://127.0.0.1/", "http://", "http://127.0.0.1:70000/", "http://[::1"):
            r = self.ws.run(site)
            self.assertEqual(r.returncode, 2, (site, r.stderr))
            self.assertTrue(r.stderr.startswith("arbormap: error: cannot crawl %s: " % site),
                            r.stderr)
            self.assertNotIn("Starting to scan.", r.stderr)

    def test_without_document_one_warning_in_our_words(self):
        r = self.ws.run(self.ws.site + "/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("arbormap: warning: without --document"), 1, r.stderr)
        self.assertNotIn("Design Time Control", r.stderr)
        r = self.ws.run(self.ws.site + "/", "--quiet")
        self.assertEqual(r.stderr, "")

    def test_a_local_page_is_the_start(self):
        with open(os.path.join(self.ws.site, "start.html"), "w") as f:
            f.write('<a href="nothere.html">x</a>')
        r = self.ws.run(os.path.join(self.ws.site, "start.html"), "--quiet", "--report",
                        os.path.join(self.ws.dir, "r.json"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.ws.dir, "r.json")) as f:
            data = json.load(f)
        self.assertEqual([p["url"] for p in data["pagesRead"]],
                         ["file://" + os.path.join(self.ws.site, "start.html")])
        # A page that is not there fails as a 404 would.
        r = self.ws.run(os.path.join(self.ws.site, "gone.html"))
        self.assertEqual(r.returncode, 1, r.stderr)
        gone = "file://" + os.path.join(self.ws.site, "gone.html")
        self.assertIn("CONNECT FAILED to %s: File does not exist" % gone, r.stderr)
        # The reason is told once, on the status line that stays.
        self.assertIn("Error: Nothing was read from %s." % gone, r.stderr)
        self.assertEqual(r.stderr.count("File does not exist"), 1, r.stderr)

    def test_control_file_keeps_the_settings(self):
        control = os.path.join(self.ws.dir, "control.kx")
        r = self.ws.run(self.ws.site + "/", "--control", control, "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        os.remove(os.path.join(self.ws.out, "outline.html"))
        # The second run takes every field from the saved control.
        r = subprocess.run([BINARY, "scan", "--control", control, "--quiet",
                            "--toggle-script", "vbscript"], env=self.ws.env(),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.ws.outline(), expected_tiny("file:", "//" + self.ws.site))


def fill_up(folder):
    """Takes the rest of the free space of folder's file system."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        for _ in range(1024):
            os.write(fd, b"f" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)


class FailedWrites(unittest.TestCase):
    """A file that cannot be written keeps its old bytes, leaves no temporary
    file behind and makes the command exit 1 with the reason."""

    def setUp(self):
        self.ws = Workspace("tiny")
        self.disk = os.path.join(self.ws.dir, "disk")
        os.makedirs(self.disk)

    def tearDown(self):
        subprocess.run(["umount", "-l", self.disk], stderr=subprocess.DEVNULL)
        self.ws.cleanup()

    def test_full_disk(self):
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.disk],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + r.stderr.strip())
        control = os.path.join(self.ws.dir, "control.kx")
        self.assertEqual(self.ws.run(self.ws.site + "/", "--control", control).returncode, 0)
        cases = [  # the file on the full disk, its option, the message
            ("outline.html", "--output", "Error: Could not write the outline file "),
            ("report.json", "--report", "arbormap: error: could not write the report "),
            ("control.kx", "--control",
             "arbormap: error: could not save the control settings to "),
        ]
        for name, option, message in cases:
            with self.subTest(name):
                for old in os.listdir(self.disk):
                    os.remove(os.path.join(self.disk, old))
                path = os.path.join(self.disk, name)
                shutil.copy(control if name == "control.kx" else
                            os.path.join(self.ws.out, "outline.html"), path)
                with open(path, "rb") as f:
                    old = f.read()
                fill_up(self.disk)
                args = self.ws.scan_args(self.ws.site + "/", "--quiet")
                if option == "--output":
                    args[args.index("--output") + 1] = path
                else:
                    args += [option, path]
                r = subprocess.run(args, env=self.ws.env(), capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message + path + ": No space left on device (28)", r.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertEqual(sorted(os.listdir(self.disk)), sorted([name, "filler"]))

    def test_file_size_limit(self):
        import resource
        outline = os.path.join(self.ws.out, "outline.html")
        old = b"<html>the outline of yesterday</html>\n"
        with open(outline, "wb") as f:
            f.write(old)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))

        r = subprocess.run(self.ws.scan_args(self.ws.site + "/"), env=self.ws.env(),
                           capture_output=True, text=True, timeout=60, preexec_fn=limit)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Error: Could not write the outline file %s: File too large (27)"
                      % outline, r.stderr)
        self.assertEqual(r.stdout, "")
        with open(outline, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(self.ws.out)),
                         ["folder.gif", "outline.html", "page.gif"])


class HttpCrawl(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        self.port = free_port()
        self.server = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
             "--directory", self.ws.dir],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port)

    def tearDown(self):
        self.server.terminate()
        self.server.wait(timeout=10)
        self.ws.cleanup()

    def test_outline_of_a_served_folder(self):
        r = self.ws.run("http://127.0.0.1:%d/site/" % self.port)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The links keep the port.
        self.assertEqual(self.ws.outline(),
                         expected_tiny("http://127.0.0.1:%d" % self.port, "/site"))


def schema_errors(path, schema):
    """What xmllint says against the sitemaps.org schema; empty when valid."""
    r = subprocess.run(["xmllint", "--noout", "--schema", os.path.join(FIXTURES, schema), path],
                       capture_output=True, text=True, timeout=60)
    return "" if r.returncode == 0 else r.stderr[:2000]


def served(handler_class, directory=None):
    """A threaded server on 127.0.0.1; returns (server, port). Stop with stop_server."""
    if directory is None:
        factory = handler_class
    else:
        def factory(*a, **k):
            return handler_class(*a, directory=directory, **k)
    server = QuietServer(("127.0.0.1", 0), factory)
    server.timeout = 1
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


def serve_until(handler_class, deadline):
    """A threading server of handler_class on 127.0.0.1 that stops by itself
    at deadline (time.monotonic()), whatever the test does."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              daemon=True)
    thread.start()
    timer = threading.Timer(max(1, deadline - time.monotonic()), server.shutdown)
    timer.daemon = True
    timer.start()
    return server


def stop_server(server):
    server.shutdown()
    server.server_close()


class NoDateHandler(http.server.BaseHTTPRequestHandler):
    """Three pages whose names hold "&" and "'", served without Last-Modified."""
    PAGES = {
        "/shop/": b'<html><title>Shop</title><a href="fish&chips.html">f</a> '
                  b'<a href="it\'s.html">i</a></html>',
        "/shop/fish&chips.html": b"<html><title>Fish</title></html>",
        "/shop/it's.html": b"<html><title>It is</title></html>",
    }

    def do_GET(self):
        body = self.PAGES.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Sitemap(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        shutil.copytree(os.path.join(EXAMPLES, "site"), os.path.join(self.ws.dir, "examples"))
        self.sitemap = os.path.join(self.ws.out, "sitemap.xml")

    def tearDown(self):
        self.ws.cleanup()

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_examples_site_over_http(self):
        server, port = served(QuietHandler, self.ws.dir)
        try:
            site = "http://127.0.0.1:%d/examples/" % port
            r = self.ws.run(site, "--sitemap", self.sitemap, "--style", "tree", "--quiet")
        finally:
            stop_server(server)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(schema_errors(self.sitemap, "sitemap.xsd"), "")
        text = self.read(self.sitemap)
        locs = re.findall(r"<loc>([^<]*)</loc>", text)
        self.assertEqual(len(locs), len(set(locs)))
        self.assertIn(site, locs)
        self.assertIn(site + "plants/herbs/basil.html", locs)
        self.assertGreaterEqual(len(locs), 20)
        self.assertTrue(all(loc.startswith(site) for loc in locs), locs)
        self.assertNotIn("calendar.pdf", text)
        # The server sends each file's date, in W3C form and UTC.
        self.assertEqual(len(re.findall(r"<lastmod>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ</lastmod>",
                                        text)), len(locs))
        outline = self.read(os.path.join(self.ws.out, "outline.html"))
        self.assertIn(">Riverside Garden Club</a></summary>", outline)
        self.assertIn(">Basil</a></li>", outline)

    def test_names_with_ampersand_and_apostrophe_without_dates(self):
        server, port = served(NoDateHandler)
        try:
            r = self.ws.run("http://127.0.0.1:%d/shop/" % port, "--sitemap", self.sitemap,
                            "--quiet")
        finally:
            stop_server(server)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(schema_errors(self.sitemap, "sitemap.xsd"), "")
        text = self.read(self.sitemap)
        base = "http://127.0.0.1:%d/shop/" % port
        self.assertIn("<url><loc>%sfish&amp;chips.html</loc></url>" % base, text)
        self.assertIn("<url><loc>%sit&apos;s.html</loc></url>" % base, text)
        self.assertNotIn("<lastmod>", text)

    def test_unwritable_sitemap_exits_2(self):
        server, port = served(NoDateHandler)
        blocked = os.path.join(self.ws.out, "page.gif", "sitemap.xml")  # below a file
        try:
            r = self.ws.run("http://127.0.0.1:%d/shop/" % port, "--sitemap", blocked)
        finally:
            stop_server(server)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("arbormap: error: cannot write the sitemap %s: %s is not a folder"
                      % (blocked, os.path.dirname(blocked)), r.stderr)
        self.assertEqual(r.stdout, "", "the page does not apply")
        # Found before the crawl, as for the outline's folder.
        self.assertNotIn("Starting to scan.", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.ws.out, "outline.html")))

    def test_file_site_is_refused(self):
        r = self.ws.run(self.ws.site + "/", "--sitemap", self.sitemap)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("Error: A sitemap lists the pages of an http or https site; ", r.stderr)
        self.assertNotIn("Starting to scan.", r.stderr)
        self.assertFalse(os.path.exists(self.sitemap))
        self.assertFalse(os.path.exists(os.path.join(self.ws.out, "outline.html")))

    def test_sitemap_must_not_be_the_outline(self):
        r = self.ws.run("http://127.0.0.1:9/", "--sitemap",
                        os.path.join(self.ws.out, "outline.html"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("--sitemap must name a file of its own", r.stderr)


class Defaults(unittest.TestCase):
    def test_javascript_handler_unless_vbscript_is_asked_for(self):
        ws = Workspace("tiny")
        try:
            args = [a for a in ws.scan_args(ws.site + "/", "--quiet")
                    if a not in ("--toggle-script", "vbscript")]
            r = subprocess.run(args, env=ws.env(), capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            outline = ws.outline()
            self.assertIn("document.onclick = function (event)", outline)
            self.assertNotIn("VBScript", outline)
            r = subprocess.run([BINARY, "scan", "--style", "fancy"], env=ws.env(),
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2)
            self.assertIn("--style takes classic or tree", r.stderr)
        finally:
            ws.cleanup()


class SlowHandler(QuietHandler):
    def do_GET(self):
        time.sleep(0.4)
        super().do_GET()


class Interrupt(unittest.TestCase):
    def test_ctrl_c_stops_the_crawl(self):
        ws = Workspace("tiny")
        server = QuietServer(
            ("127.0.0.1", 0), lambda *a, **k: SlowHandler(*a, directory=ws.dir, **k))
        server.timeout = 1
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            proc = ws.start("http://127.0.0.1:%d/site/" % server.server_address[1])
            deadline = time.time() + 20
            while time.time() < deadline and proc.poll() is None:
                time.sleep(0.5)
                proc.send_signal(signal.SIGINT)
                break
            out, err = proc.communicate(timeout=60)
            assert_cancelled(self, proc, err)
            self.assertEqual(out, "")
            self.assertFalse(os.path.exists(os.path.join(ws.out, "outline.html")))
        finally:
            server.shutdown()
            server.server_close()
            ws.cleanup()

    def test_ctrl_c_does_not_wait_for_a_silent_server(self):
        ws = Workspace("tiny")
        server = HoldingServer(4)
        try:
            proc = ws.start("http://127.0.0.1:%d/site/" % server.port)
            time.sleep(1)
            proc.send_signal(signal.SIGINT)
            # The server would keep the read waiting for a minute.
            out, err = proc.communicate(timeout=30)
            assert_cancelled(self, proc, err)
        finally:
            server.close()
            ws.cleanup()


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

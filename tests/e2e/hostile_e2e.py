"""Hostile and unlucky servers: `arbormap scan` against one local server with a
scenario per path. Every scenario asserts the exit status, the error text the
report gives the start page (or the link named), the wall time and the peak
memory of the crawl. Small time-outs come from smart.ini in ARBORMAP_HOME."""
import itertools
import json
import os
import resource
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None
SERVER_LIFETIME = 110  # seconds; the server stops by itself after this
MIB = 1024 * 1024

# smart.ini of most scenarios: each wait ends in a few seconds.
FAST = {"Connect timeout": 1, "Lookup timeout": 1, "Document timeout": 2}


class Stop(Exception):
    pass


class Handler(socketserver.BaseRequestHandler):
    """Reads the request head, then plays the scenario named by the path."""

    def setup(self):
        self.request.settimeout(2)
        self.until = time.time() + 30

    def send(self, data):
        if STOP.is_set() or time.time() > self.until:
            raise Stop()
        try:
            self.request.sendall(data)
        except (OSError, socket.timeout):
            raise Stop()

    def drip(self, data, pause):
        for i in range(len(data)):
            time.sleep(pause)
            self.send(data[i:i + 1])

    def hold(self):
        """Stays silent until the client hangs up (or the scenario's time is over)."""
        self.request.settimeout(0.2)
        while not STOP.is_set() and time.time() < self.until:
            try:
                if not self.request.recv(4096):
                    return
            except socket.timeout:
                pass
            except OSError:
                return

    def redirect(self, location):
        self.send(b"HTTP/1.0 302 Found\r\nLocation: " + location.encode() +
                  b"\r\nContent-Length: 0\r\n\r\n")

    def page(self, body, length=True):
        head = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
        if length:
            head += b"Content-Length: %d\r\n" % len(body)
        self.send(head + b"\r\n" + body)

    def handle(self):
        """One request, or with a scenario that keeps the connection, each
        request the client sends on it."""
        pending = b""
        connection = next(CONNECTIONS)
        while True:
            try:
                while b"\r\n\r\n" not in pending and len(pending) < 65536:
                    chunk = self.request.recv(4096)
                    if not chunk:
                        return
                    pending += chunk
            except OSError:
                return
            head, _, pending = pending.partition(b"\r\n\r\n")
            parts = head.split(b"\r\n", 1)[0].split(b" ")
            path = parts[1].decode("latin-1") if len(parts) > 2 else "/"
            base = "http://127.0.0.1:%d" % self.server.server_address[1]
            with SEEN_LOCK:
                SEEN.append((connection, path))
            self.keep = False
            try:
                self.play(path, base)
            except Stop:
                return
            # An HTTP/1.0 request has the connection closed after its answer.
            if not (self.keep and head.split(b"\r\n", 1)[0].endswith(b" HTTP/1.1")):
                return

    def page11(self, body, extra=b""):
        """A page over a connection that serves on."""
        self.keep = True
        self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                  % len(body) + extra + b"\r\n" + body)

    def play(self, path, base):
        html = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
        if path == "/drip-headers":
            self.send(b"HTTP/1.0 200 OK\r\n")
            self.drip(b"X-Slow: " + b"x" * 400, 0.1)
        elif path == "/drip-body":
            self.send(html + b"\r\n")
            self.drip(b"<html><a href=drip-1.html>one</a>" * 20, 0.1)
        elif path == "/silent":
            self.hold()
        elif path == "/endless-length":
            self.send(html + b"Content-Length: 2000000000\r\n\r\n")
            chunk = b"a" * 65536
            # Paced: at full loopback speed the crawler reads the 2 GB within the deadline.
            while True:
                self.send(chunk)
                time.sleep(0.002)
        elif path == "/endless":
            # Fast, but far slower than the 64 MiB body cap within the deadline.
            self.send(html + b"\r\n")
            chunk = b"<p>" + b"b" * 65533
            while True:
                self.send(chunk)
                time.sleep(0.01)
        elif path == "/loop":
            self.redirect(base + "/loop")
        elif path.startswith("/chain/"):
            step = int(path[len("/chain/"):])
            if step < 50:
                self.redirect("%s/chain/%d" % (base, step + 1))
            else:
                self.page(b"<html>end of the chain</html>")
        elif path == "/to-file":
            self.page(b"<html><a href=/to-file-absolute>a</a> <a href=/to-file-relative>r</a>"
                      b"</html>")
        elif path == "/to-file-absolute":
            self.redirect("file://" + SENTINEL)
        elif path == "/to-file-relative":
            # Without a folder: the working directory of the crawl holds the sentinel.
            self.redirect("file:" + os.path.basename(SENTINEL))
        elif path == "/links/":
            # A local page whose path carries the site's start URL, so the site
            # filter alone would take it.
            self.page(b'<html><a href="file://' + LINKED_SENTINEL.encode() + b'">x</a></html>')
        elif path == "/bomb-line":
            self.send(b"HTTP/1.0 200 OK\r\nX-Bomb: ")
            for _ in range(64):
                self.send(b"a" * 65536)
        elif path == "/bomb-many":
            self.send(b"HTTP/1.0 200 OK\r\n")
            for _ in range(200):
                self.send(b"X-Many: v\r\n" * 1000)
        elif path == "/million-links":
            self.page(b"<a href=a.html>" * 1000000)
        elif path == "/a.html":
            self.page(b"<html>a</html>")
        elif path == "/overflow/":
            self.page11(b"<html><a href=bad.html>bad</a> <a href=good.html>good</a></html>")
        elif path == "/overflow/bad.html":
            # Read as an int the status wraps to 204 (no body); the answer that
            # follows would then pass for the next request's.
            self.keep = True
            self.send(b"HTTP/1.1 4294967500 OK\r\nContent-Length: 0\r\n\r\n")
            time.sleep(0.05)
            late = b"<html><a href=desync.html>late</a></html>"
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
                      % len(late) + late)
        elif path == "/overflow/good.html":
            self.page11(b"<html><title>good</title>good</html>")
        elif path == "/interim/":
            self.keep = True
            self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.page11(b"<html><a href=hints.html>hints</a></html>")
        elif path == "/interim/hints.html":
            self.send(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n"
                      b"Content-Length: 7\r\n\r\n")
            time.sleep(0.05)
            self.page11(b"<html><a href=more.html>more</a></html>")
        elif path == "/interim/more.html":
            self.page11(b"<html>more</html>")
        elif path == "/te-cl/":
            # The length would end the body before its link.
            self.keep = True
            body = b"<html>" + b" " * 40 + b"<a href=after-the-length.html>x</a></html>"
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n"
                      b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body +
                      b"\r\n0\r\n\r\n")
        elif path == "/te-cl/after-the-length.html":
            self.page11(b"<html>after</html>")
        elif path == "/last-chunk/":
            self.page11(b"<html><a href=cut.html>cut</a> <a href=trailers.html>t</a></html>")
        elif path == "/last-chunk/cut.html":
            body = b"<html><a href=/a.html>a</a>"
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                      b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body + b"\r\n")
        elif path == "/last-chunk/trailers.html":
            body = b"<html>trailers</html>"
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                      b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body +
                      b"\r\n0\r\nX-Huge: ")
            for _ in range(4):
                self.send(b"t" * 65536)
        else:
            self.send(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a crawl that hangs up mid-scenario is expected here


class OneAtATime:
    """A server on 127.0.0.1 with a listen backlog of 1 that serves one
    connection at a time: a start page linking `pages` pages. Stops by itself."""

    def __init__(self, pages, lifetime=60):
        self.pages = pages
        self.served = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.until = time.time() + lifetime
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.is_set() and time.time() < self.until:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(2)
                head = b""
                try:
                    while b"\r\n\r\n" not in head and len(head) < 65536:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        head += chunk
                    parts = head.split(b"\r\n", 1)[0].split(b" ")
                    path = parts[1].decode("latin-1") if len(parts) > 2 else "/"
                    if path == "/":
                        body = b"<html>" + b"".join(b"<a href=p%d.html>p</a>" % i
                                                    for i in range(self.pages)) + b"</html>"
                    else:
                        body = b"<html>page</html>"
                    time.sleep(0.005)  # the work of a page: others queue meanwhile
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                                 b"Content-Length: %d\r\n\r\n" % len(body) + body)
                    self.served.append(path)
                except OSError:
                    pass

    def close(self):
        self.stopped.set()
        self.thread.join()
        self.listener.close()


class FullBacklog:
    """A listener on 127.0.0.1 whose backlog is full: the kernel drops further
    SYNs, so a connect to it never completes (no root, no firewall needed)."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(3):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", self.port))
            except BlockingIOError:
                pass
            self.fillers.append(s)
        time.sleep(0.1)

    def close(self):
        for s in self.fillers:
            s.close()
        self.listener.close()


STOP = threading.Event()
CONNECTIONS = itertools.count()
SEEN = []  # (connection number, path) of every request
SEEN_LOCK = threading.Lock()
SERVER = None
SENTINEL = None
LINKED_SENTINEL = None
WORK = None
LIFETIME = None


def setUpModule():
    global SERVER, SENTINEL, WORK
    WORK = tempfile.mkdtemp(prefix="arbormap-hostile-")
    # A local page the crawl must never open: its link would show in the report.
    SENTINEL = os.path.join(WORK, "sentinel.html")
    with open(SENTINEL, "w") as f:
        f.write('<html><a href="SENTINEL-WAS-READ.html">x</a></html>')
    for icon in ("page.gif", "folder.gif"):
        with open(os.path.join(WORK, icon), "wb") as f:
            f.write(b"GIF89a")
    SERVER = Server(("127.0.0.1", 0), Handler)
    global LINKED_SENTINEL
    # WORK/http:/127.0.0.1:PORT/links/, written with "//" in its file: link, so
    # that the link's text holds the site's whole start URL.
    port = SERVER.server_address[1]
    folder = os.path.join(WORK, "http:", "127.0.0.1:%d" % port, "links")
    os.makedirs(folder)
    shutil.copy(SENTINEL, os.path.join(folder, "sentinel.html"))
    LINKED_SENTINEL = WORK + "/http://127.0.0.1:%d/links/sentinel.html" % port
    threading.Thread(target=SERVER.serve_forever, daemon=True).start()
    global LIFETIME
    LIFETIME = threading.Timer(SERVER_LIFETIME, STOP.set)
    LIFETIME.daemon = True
    LIFETIME.start()


def outline_of(name):
    path = os.path.join(WORK, name, "outline.html")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="latin-1") as f:
        return f.read()


def tearDownModule():
    LIFETIME.cancel()
    STOP.set()
    SERVER.shutdown()
    SERVER.server_close()
    shutil.rmtree(WORK, ignore_errors=True)


def crawl(name, site, settings, hard_limit, interrupt_after=None):
    """Runs one crawl with its own home and smart.ini; returns the exit status,
    the report (parsed), standard error, the wall time and the peak RSS."""
    home = os.path.join(WORK, name)
    os.makedirs(home)
    with open(os.path.join(home, "smart.ini"), "w") as f:
        f.write("[Web Scanner]\n")
        for key, value in settings.items():
            f.write("%s=%s\n" % (key, value))
    report = os.path.join(home, "report.json")
    env = dict(os.environ, ARBORMAP_HOME=home)
    env.pop("ARBORMAP_TRACE", None)
    args = [BINARY, "scan", "--site", site, "--page-image", os.path.join(WORK, "page.gif"),
            "--folder-image", os.path.join(WORK, "folder.gif"),
            "--output", os.path.join(home, "outline.html"), "--report", report]
    with open(os.path.join(home, "stderr"), "w+") as err:
        start = time.monotonic()
        proc = subprocess.Popen(args, env=env, cwd=WORK, stdout=subprocess.DEVNULL, stderr=err)
        # A crawl that hangs is killed, so the suite itself always ends.
        killer = threading.Timer(hard_limit, proc.kill)
        killer.start()
        if interrupt_after is not None:
            threading.Timer(interrupt_after, proc.send_signal, [signal.SIGINT]).start()
        peak = watch_peak(proc)
        killer.cancel()
        elapsed = time.monotonic() - start
        err.seek(0)
        stderr = err.read()
    data = None
    if os.path.exists(report):
        with open(report, encoding="utf-8") as f:
            data = json.load(f)
    return proc.returncode, data, stderr, elapsed, peak


def watch_peak(proc):
    """Waits for the child; returns its peak resident size in bytes. VmHWM of
    /proc/PID/status is the high-water mark of the child's own memory since its
    exec. (getrusage's figure would also count this Python process, whose
    memory a vforked child inherits until its exec.)"""
    peak = 0
    path = "/proc/%d/status" % proc.pid
    while proc.poll() is None:
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) * 1024)
        except OSError:
            pass
        time.sleep(0.005)
    return peak


def error_of(report, url):
    for item in (report or {}).get("brokenLinks", []):
        if item["url"] == url:
            return item["error"]
    return None


# name, start path, smart.ini, exit status, {path of a broken link: error text},
# seconds, MiB, expected failure (why).
SCENARIOS = [
    # No answer in time is asked twice more, after 1 s and 2 s: 3 x 2 s + 3 s.
    ("slow drip in the headers", "/drip-headers", FAST, 1,
     {"/drip-headers": "Timed out after 2 s"}, 14, 60, None),
    ("slow drip in the body", "/drip-body", FAST, 1,
     {"/drip-body": "Timed out after 2 s"}, 8, 60, None),
    # No answer in time is asked twice more, after 1 s and 2 s: 3 x 2 s + 3 s.
    ("accepts and never answers", "/silent", FAST, 1,
     {"/silent": "Timed out after 2 s"}, 14, 60, None),
    ("endless body with a length", "/endless-length", FAST, 1,
     {"/endless-length": "Timed out after 2 s"}, 8, 100, None),
    ("endless body without a length", "/endless", FAST, 1,
     {"/endless": "Timed out after 2 s"}, 8, 150, None),
    ("redirect loop", "/loop", FAST, 1, {"/loop": "Too many redirects: 302 Found"}, 8, 60, None),
    ("a chain of 50 redirects", "/chain/0", FAST, 1,
     {"/chain/0": "Too many redirects: 302 Found"}, 8, 60, None),
    ("redirects to file: are not followed", "/to-file", FAST, 0,
     {"/to-file-absolute": "URL is not http!", "/to-file-relative": "URL is not http!"}, 8, 60,
     None),
    ("an http page linking a local file", "/links/", FAST, 0, {}, 8, 60, None),
    ("one endless header line", "/bomb-line", FAST, 1,
     {"/bomb-line": "Response header line too long"}, 8, 60, None),
    ("too many header lines", "/bomb-many", FAST, 1,
     {"/bomb-many": "Too many response headers"}, 8, 60, None),
    ("a page of a million links", "/million-links", dict(FAST, **{"Document timeout": 60}), 0,
     {}, 30, 100, None),
]


class HostileServers(unittest.TestCase):
    def run_scenario(self, name, path, settings, status, errors, seconds, mib):
        folder = name.replace(" ", "-").replace(":", "")
        code, report, stderr, elapsed, peak = crawl(folder, SERVER_URL() + path, settings,
                                                    hard_limit=seconds * 3)
        if os.environ.get("HOSTILE_VERBOSE"):
            print("\n  %s: exit %d, %.1f s, %.0f MiB" % (name, code, elapsed, peak / MIB))
        self.assertEqual(code, status, stderr[-2000:])
        self.assertIsNotNone(report, "no report written")
        for link, expected in errors.items():
            self.assertEqual(error_of(report, SERVER_URL() + link), expected, link)
        self.assertLess(elapsed, seconds, "wall time")
        self.assertLess(peak, mib * MIB, "peak memory %.0f MiB" % (peak / MIB))
        # No local file is ever opened by an http crawl.
        self.assertNotIn("SENTINEL-WAS-READ", json.dumps(report))
        self.assertNotIn("sentinel", outline_of(folder))
        return report

    def test_connect_to_an_address_that_never_answers(self):
        backlog = FullBacklog()
        try:
            site = "http://127.0.0.1:%d/" % backlog.port
            code, report, stderr, elapsed, peak = crawl("no-answer", site, FAST, hard_limit=30)
        finally:
            backlog.close()
        self.assertEqual(code, 1, stderr[-2000:])
        broken = report["brokenLinks"]
        self.assertEqual([(b["url"], b["error"], b["attempts"]) for b in broken],
                         [(site, "Could not connect: Connection timed out (110)", 3)])
        # Three attempts of one second each.
        self.assertLess(elapsed, 8)
        self.assertLess(peak, 60 * MIB)

    def test_ctrl_c_ends_a_connect_at_once(self):
        backlog = FullBacklog()
        try:
            site = "http://127.0.0.1:%d/" % backlog.port
            code, report, stderr, elapsed, peak = crawl(
                "no-answer-ctrl-c", site, dict(FAST, **{"Connect timeout": 60}), hard_limit=30,
                interrupt_after=1)
        finally:
            backlog.close()
        self.assertEqual(code, 1, stderr[-2000:])
        self.assertIn("SCAN CANCELLED.", stderr)
        self.assertIn("SCAN CANCELLED.\nScan Failed.\n", stderr)
        self.assertEqual(report["result"], "stopped")
        self.assertLess(elapsed, 3)


def SERVER_URL():
    return "http://127.0.0.1:%d" % SERVER.server_address[1]


def broken_of(report):
    """{path: error} of every broken link of the report."""
    prefix = SERVER_URL()
    return {item["url"][len(prefix):] if item["url"].startswith(prefix) else item["url"]:
            item["error"] for item in (report or {}).get("brokenLinks", [])}


def requests_of(prefix):
    """(connection, path) of the requests for paths under prefix, in order."""
    with SEEN_LOCK:
        return [(c, p) for c, p in SEEN if p.startswith(prefix)]


# How a crawl retrieves: HTTP/1.0, one document per connection; kept alive on
# one connection; kept alive on four.
FRAMING_MODES = [
    ("one-per-connection", {}),
    ("kept-alive", {"Keep alive": 1}),
    ("kept-alive-four", {"Keep alive": 1, "Connections": 4}),
]


class Framing(unittest.TestCase):
    """Answers framed by the rules of HTTP/1.1, whoever reads them."""

    def crawl_mode(self, name, path, settings):
        """Crawls path with a fresh record of requests; the exit status, the
        report and standard error."""
        with SEEN_LOCK:
            del SEEN[:]
        code, report, stderr, elapsed, peak = crawl(name, SERVER_URL() + path,
                                                    dict(FAST, **settings), hard_limit=20)
        self.assertIsNotNone(report, stderr[-2000:])
        self.assertLess(elapsed, 10, "wall time")
        self.assertLess(peak, 60 * MIB)
        return code, report, stderr

    def test_a_status_beyond_three_digits_closes_the_connection(self):
        for mode, settings in FRAMING_MODES:
            with self.subTest(mode=mode):
                code, report, stderr = self.crawl_mode("overflow-" + mode, "/overflow/", settings)
                self.assertEqual(code, 0, stderr[-2000:])
                self.assertEqual(broken_of(report), {
                    "/overflow/bad.html": "Malformed status line: HTTP/1.1 4294967500 OK"})
                seen = requests_of("/overflow/")
                paths = [p for _, p in seen]
                # The body after the bad answer is never read as another's.
                self.assertNotIn("/overflow/desync.html", paths)
                self.assertIn("/overflow/good.html", paths)
                self.assertIn("good.html", outline_of("overflow-" + mode))
                connection = dict((p, c) for c, p in seen)
                self.assertNotEqual(connection["/overflow/bad.html"],
                                    connection["/overflow/good.html"])

    def test_interim_answers_go_before_the_page(self):
        for mode, settings in FRAMING_MODES:
            with self.subTest(mode=mode):
                code, report, stderr = self.crawl_mode("interim-" + mode, "/interim/", settings)
                self.assertEqual(code, 0, stderr[-2000:])
                self.assertEqual(broken_of(report), {})
                paths = [p for _, p in requests_of("/")]
                self.assertIn("/interim/hints.html", paths)
                self.assertIn("/interim/more.html", paths)

    def test_chunks_frame_a_body_whatever_length_is_stated(self):
        for mode, settings in FRAMING_MODES:
            with self.subTest(mode=mode):
                code, report, stderr = self.crawl_mode("te-cl-" + mode, "/te-cl/", settings)
                self.assertEqual(code, 0, stderr[-2000:])
                self.assertEqual(broken_of(report), {})
                connection = dict((p, c) for c, p in requests_of("/te-cl/"))
                self.assertIn("/te-cl/after-the-length.html", connection)
                # Such an answer's connection serves no other.
                self.assertNotEqual(connection["/te-cl/"],
                                    connection["/te-cl/after-the-length.html"])

    def test_a_chunked_body_ends_with_its_last_chunk(self):
        # Chunks come only for HTTP/1.1 requests, which keep connections alive.
        for mode, settings in FRAMING_MODES[1:]:
            with self.subTest(mode=mode):
                code, report, stderr = self.crawl_mode("last-chunk-" + mode, "/last-chunk/",
                                                       settings)
                self.assertEqual(code, 0, stderr[-2000:])
                broken = broken_of(report)
                self.assertEqual(broken.get("/last-chunk/cut.html"),
                                 "Chunked body ended before its last chunk")
                self.assertEqual(broken.get("/last-chunk/trailers.html"),
                                 "Response trailer line too long")


class Crowding(unittest.TestCase):
    def test_many_connections_against_a_backlog_of_one(self):
        # Most of 64 connects find the backlog full: they are asked for again
        # with fewer at once, never called broken, and the crawl writes what
        # the one-connection crawl writes.
        pages = ["/"] + ["/p%d.html" % i for i in range(60)]
        outlines = {}
        for connections in (1, 64):
            server = OneAtATime(pages=60)
            try:
                site = "http://127.0.0.1:%d/" % server.port
                name = "backlog-of-one-%d" % connections
                code, report, stderr, elapsed, peak = crawl(
                    name, site, {"Connections": connections}, hard_limit=60)
            finally:
                server.close()
            if os.environ.get("HOSTILE_VERBOSE"):
                print("\n  backlog of one, %d connections: %.1f s" % (connections, elapsed))
            self.assertEqual(code, 0, stderr[-2000:])
            self.assertEqual(report["brokenLinks"], [])
            self.assertEqual(sorted(set(server.served)), sorted(pages))
            # The port differs from server to server.
            outlines[connections] = outline_of(name).replace(str(server.port), "PORT")
        self.assertIn("p59.html", outlines[1])
        self.assertEqual(outlines[64], outlines[1])


def add_scenario(name, path, settings, status, errors, seconds, mib, xfail):
    def test(self):
        self.run_scenario(name, path, settings, status, errors, seconds, mib)
    test.__doc__ = name
    if xfail:
        # Expected to fail on this branch, for the reason given; unmark after
        # the merge that brings the behaviour.
        test = unittest.expectedFailure(test)
    setattr(HostileServers, "test_" + name.replace(" ", "_").replace(":", ""), test)


for scenario in SCENARIOS:
    add_scenario(*scenario)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    unittest.main(verbosity=2)

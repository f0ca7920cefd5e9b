"""End-to-end tests of `arbormap scan --connections N` and `--keep-alive` over real local
servers: whatever the number of connections, whether they are kept alive and however the
server frames or orders its answers, the outline, the report and every status line are
those of the one-at-a-time crawl."""
import hashlib
import http.server
import os
import signal
import sys
import threading
import time
import unittest

import cli_e2e
from cli_e2e import HoldingServer, QuietServer, Workspace, assert_cancelled

MODES = [("1",), ("8",), ("1", "--keep-alive"), ("8", "--keep-alive")]


class Counting(QuietServer):
    """Counts connections and requests."""
    request_queue_size = 64
    daemon_threads = True

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0
        self.errors = 0  # answered with "Connection: close"

    def process_request_thread(self, request, client_address):
        with self.lock:
            self.connections += 1
        super().process_request_thread(request, client_address)


class Plain(http.server.SimpleHTTPRequestHandler):
    """HTTP/1.0: one answer per connection, with Content-Length."""

    def log_message(self, *args):
        pass

    def send_head(self):
        with self.server.lock:
            self.server.requests += 1
        self.delay()
        return super().send_head()

    def delay(self):
        pass

    def send_error(self, *args, **kwargs):
        with self.server.lock:
            self.server.errors += 1
        super().send_error(*args, **kwargs)


class KeepAlive(Plain):
    protocol_version = "HTTP/1.1"


class Shuffled(KeepAlive):
    """Answers out of order: about a third of the pages, the first one among them, wait."""

    def delay(self):
        digest = hashlib.md5(self.path.encode()).digest()[0]
        if self.path.endswith("/site/") or digest % 3 == 0:
            time.sleep(0.15)


class Chunked(KeepAlive):
    """Every file in chunks of 7 bytes with an extension, written in pieces that
    split chunks across reads, and a trailer."""

    def chunking(self):
        return self.request_version == "HTTP/1.1"

    def send_head(self):
        if not self.chunking():
            return super().send_head()
        f = super().send_head()
        if f is None:
            return None
        body = f.read()
        f.close()
        self.chunked_body = body
        return None

    def end_headers(self):
        if not self.chunking():
            return super().end_headers()
        self._headers_buffer = [h for h in getattr(self, "_headers_buffer", [])
                                if not h.lower().startswith(b"content-length")]
        self.send_header("Transfer-Encoding", "chunked")
        super().end_headers()

    def do_GET(self):
        if not self.chunking():
            return super().do_GET()
        self.chunked_body = None
        self.send_head()
        body = self.chunked_body
        if body is None:
            self.wfile.write(b"0\r\n\r\n")
            return
        out = b""
        for i in range(0, len(body), 7):
            part = body[i:i + 7]
            out += b"%x;ext=%d\r\n" % (len(part), i) + part + b"\r\n"
        out += b"0\r\nX-Trailer: done\r\n\r\n"
        for i in range(0, len(out), 50):
            self.wfile.write(out[i:i + 50])
            self.wfile.flush()
            if i % 500 == 0:
                time.sleep(0.001)


class CloseAfterTwo(KeepAlive):
    """Keeps a connection for two answers, then closes it without saying so: the
    crawler finds its kept connection gone and opens a new one."""

    def handle(self):
        self.close_connection = True
        self.handle_one_request()
        if not self.close_connection:
            self.handle_one_request()


class SaysClose(KeepAlive):
    """HTTP/1.1 with "Connection: close" on every answer."""

    def end_headers(self):
        self.send_header("Connection", "close")
        self.close_connection = True
        super().end_headers()


class NoLength(KeepAlive):
    """HTTP/1.1 without Content-Length or chunks: the end of the connection ends
    the body."""

    def send_header(self, keyword, value):
        if keyword.lower() != "content-length":
            super().send_header(keyword, value)

    def end_headers(self):
        self.close_connection = True
        super().end_headers()


def serve(ws, handler):
    server = Counting(("127.0.0.1", 0), lambda *a, **k: handler(*a, directory=ws.dir, **k))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class SameResults(unittest.TestCase):
    def crawl(self, ws, server, mode):
        port = server.server_address[1]
        report = os.path.join(ws.out, "report.txt")
        extra = ["--connections", mode[0], *mode[1:], "--report", report]
        r = ws.run("http://127.0.0.1:%d/site/" % port, *extra, timeout=60)
        with open(report, encoding="utf-8") as f:
            text = f.read()
        local = "127.0.0.1:%d" % port
        return [r.returncode, r.stdout.replace(local, "HOST"), cli_e2e.untimed(r.stderr.replace(local, "HOST")),
                ws.outline().replace(local, "HOST"), text.replace(local, "HOST")]

    def check_fixture(self, fixture, handlers):
        ws = Workspace(fixture)
        try:
            baseline = None
            for handler in handlers:
                server = serve(ws, handler)
                try:
                    for mode in MODES:
                        with self.subTest(handler=handler.__name__, mode=mode):
                            before = server.connections, server.errors
                            result = self.crawl(ws, server, mode)
                            if baseline is None:
                                baseline = result
                                self.assertEqual(result[0], 0, result[2])
                                self.assertIn("Done scanning.", result[2])
                            self.assertEqual(result, baseline)
                            if handler is KeepAlive and mode == ("1", "--keep-alive"):
                                # One connection served the crawl, but for the
                                # error answers, which close theirs.
                                self.assertEqual(server.connections - before[0],
                                                 1 + server.errors - before[1])
                finally:
                    server.shutdown()
                    server.server_close()
        finally:
            ws.cleanup()

    def test_site20_over_every_kind_of_server(self):
        self.check_fixture("site20", [Plain, KeepAlive, Shuffled, Chunked, CloseAfterTwo,
                                      SaysClose, NoLength])

    def test_tiny_and_the_example_site(self):
        self.check_fixture("tiny", [Plain, KeepAlive, Shuffled])
        self.check_fixture(os.path.join("..", "..", "examples", "site"),
                           [Plain, KeepAlive, Shuffled, Chunked])


class StopsAtOnce(unittest.TestCase):
    def test_ctrl_c_ends_every_retrieval_at_once(self):
        # Retrieval runs ahead of the parse, but never on more connections than
        # asked for: one, by default.
        for args, connections in [(["--connections", "8"], 8), ([], 1), (["--keep-alive"], 1),
                                  (["--connections", "3", "--keep-alive"], 3)]:
            with self.subTest(args=args):
                self.check_held(args, connections)

    def check_held(self, args, connections):
        # The start page links 20 pages; each of them is held without an answer.
        ws = Workspace("tiny")
        index = "".join('<a href="p%d.html">p</a>' % i for i in range(20)).encode()

        def answer(c):
            c.settimeout(2)
            try:
                request = c.recv(4096)
            except OSError:
                c.close()
                return True
            if not request.startswith(b"GET /site/ "):
                return False
            c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d"
                      b"\r\n\r\n" % len(index) + index)
            c.close()
            return True

        server = HoldingServer(32, answer)
        held = server.held
        try:
            proc = ws.start("http://127.0.0.1:%d/site/" % server.port, *args)
            deadline = time.time() + 20
            while time.time() < deadline and len(held) < connections:
                time.sleep(0.05)
            self.assertEqual(len(held), connections)
            time.sleep(0.3)
            self.assertEqual(len(held), connections)  # never more at once
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=30)
            # Each held read would wait a minute.
            self.assertLess(time.monotonic() - sent, 5)
            assert_cancelled(self, proc, err)
        finally:
            server.close()
            ws.cleanup()


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

"""End-to-end tests of https crawls: local TLS servers with certificates made for the run."""
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import cli_e2e
from cli_e2e import QuietHandler, Workspace, assert_cancelled, expected_tiny


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


class Certificates:
    """A CA, and server certificates for localhost and 127.0.0.1: a good one, an expired one,
    one for another name, and one from a CA the crawler is not told about."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="arbormap-tls-")
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for ca in ("ca", "otherca"):
            openssl("req", "-x509", *key, "-keyout", ca + ".key", "-out", ca + ".pem",
                    "-subj", "/CN=Arbormap test " + ca, "-days", "2", cwd=self.dir)
        self._server("good", "ca", "localhost", ["DNS:localhost", "IP:127.0.0.1"], 2)
        self._server("expired", "ca", "localhost", ["DNS:localhost", "IP:127.0.0.1"], -1)
        self._server("wrongname", "ca", "other.example", ["DNS:other.example"], 2)
        self._server("unknownca", "otherca", "localhost", ["DNS:localhost", "IP:127.0.0.1"], 2)
        self._server("site", "ca", "site.example", ["DNS:site.example"], 2)
        self.ca = self.path("ca.pem")
        # A folder of anchors: the CA beside a file that is no certificate.
        self.folder = self.path("anchors")
        os.makedirs(self.folder)
        shutil.copy(self.ca, os.path.join(self.folder, "private-ca.pem"))
        with open(os.path.join(self.folder, "README"), "w") as f:
            f.write("not a certificate\n")

    def _server(self, name, ca, cn, names, days):
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", *key, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + cn, cwd=self.dir)
        with open(self.path(name + ".ext"), "w") as f:
            f.write("subjectAltName=" + ",".join(names) + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-CAcreateserial", "-out", name + ".pem", "-days", str(days),
                "-extfile", name + ".ext", cwd=self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def context(self, name):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.path(name + ".pem"), self.path(name + ".key"))
        return context

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


CERTS = None


def setUpModule():
    global CERTS
    CERTS = Certificates()


def tearDownModule():
    CERTS.cleanup()


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Refused handshakes and hung-up crawls are what these tests provoke.
        pass


class TlsServer(QuietServer):
    """Serves a folder over TLS on 127.0.0.1; the handshake runs in the request's thread."""

    def __init__(self, directory, context, handler=QuietHandler):
        self.context = context
        super().__init__(("127.0.0.1", 0),
                         lambda *a, **k: handler(*a, directory=directory, **k))

    def finish_request(self, request, client_address):
        request.settimeout(10)
        with self.context.wrap_socket(request, server_side=True) as tls:
            super().finish_request(tls, client_address)


class Running:
    """Runs a server in a thread for a with-block, bounded by the test's time-outs."""

    def __init__(self, server):
        self.server = server
        self.port = server.server_address[1]
        self.thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                       daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


def write_settings(ws, **values):
    keys = {"trusted": "Trusted certificates", "verify": "Verify certificates",
            "proxy": "Proxy URL"}
    with open(os.path.join(ws.home, "smart.ini"), "w") as f:
        f.write("[Web Scanner]\n")
        for name, value in values.items():
            f.write("%s=%s\n" % (keys[name], value))


def assert_tiny_outline(test, ws, scheme):
    """The tiny fixture's outline, its links on scheme://localhost (a port or not)."""
    outline = ws.outline()
    match = re.search(r'<a href="([^"]*)/site/"', outline)
    prefix = match.group(1) if match else ""
    test.assertTrue(prefix.startswith(scheme + "://localhost"), outline[:400])
    test.assertEqual(outline, expected_tiny(prefix, "/site"))


class HttpsCrawl(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        self.report = os.path.join(self.ws.dir, "report.txt")

    def tearDown(self):
        self.ws.cleanup()

    def crawl(self, cert, *extra):
        with Running(TlsServer(self.ws.dir, CERTS.context(cert))) as site:
            url = "https://localhost:%d/site/" % site.port
            return self.ws.run(url, "--report", self.report, *extra, timeout=60), url

    def read_report(self):
        with open(self.report) as f:
            return f.read()

    def assert_tiny_outline(self, scheme):
        assert_tiny_outline(self, self.ws, scheme)

    def test_outline_over_https_is_the_outline_over_http_and_file(self):
        for trusted in (CERTS.ca, CERTS.folder):
            with self.subTest(trusted=trusted):
                write_settings(self.ws, trusted=trusted)
                r, _ = self.crawl("good")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Done scanning.\n", r.stderr)
                self.assert_tiny_outline("https")
        # The same folder over plain http and as files gives the same lines.
        with Running(QuietServer(("127.0.0.1", 0),
                                 lambda *a, **k: QuietHandler(*a, directory=self.ws.dir,
                                                              **k))) as plain:
            r = self.ws.run("http://localhost:%d/site/" % plain.port, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_tiny_outline("http")
        r = self.ws.run(self.ws.site + "/", timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.ws.outline(), expected_tiny("file:", "//" + self.ws.site))

    def test_connections_and_keep_alive_change_nothing_over_https(self):
        class KeptAlive(QuietHandler):
            protocol_version = "HTTP/1.1"

        write_settings(self.ws, trusted=CERTS.ca)
        seen = []
        for handler in (QuietHandler, KeptAlive):
            with Running(TlsServer(self.ws.dir, CERTS.context("good"), handler)) as site:
                url = "https://localhost:%d/site/" % site.port
                for extra in ((), ("--connections", "8"), ("--keep-alive",),
                              ("--connections", "8", "--keep-alive")):
                    with self.subTest(handler=handler.__name__, extra=extra):
                        r = self.ws.run(url, "--report", self.report, *extra, timeout=60)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assert_tiny_outline("https")
                        local = "localhost:%d" % site.port
                        seen.append((cli_e2e.untimed(r.stderr.replace(local, "HOST")),
                                     self.read_report().replace(local, "HOST")))
        self.assertEqual(seen, [seen[0]] * len(seen))

    def test_certificate_failures_have_their_text_and_pass_when_insecure(self):
        cases = [("expired", "certificate has expired"),
                 ("wrongname", "hostname mismatch"),
                 ("unknownca", "unable to get local issuer certificate")]
        write_settings(self.ws, trusted=CERTS.ca)
        for cert, reason in cases:
            with self.subTest(cert=cert):
                r, url = self.crawl(cert)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("Scan Failed.", r.stderr)
                text = "Certificate verify failed for localhost: " + reason
                self.assertIn(text, r.stderr)
                # Said once, with both ways out.
                self.assertEqual(r.stderr.count("a certificate could not be verified"), 1)
                self.assertIn('"Trusted certificates" setting', r.stderr)
                self.assertIn("--insecure", r.stderr)
                report = self.read_report()
                self.assertIn(url, report)
                self.assertIn(text, report)
                r, _ = self.crawl(cert, "--insecure")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assert_tiny_outline("https")

    def test_external_https_links_are_checked(self):
        # A folder page linking out to https: a page that is there, one that is not, and a
        # server whose certificate has expired.
        write_settings(self.ws, trusted=CERTS.ca)
        report = os.path.join(self.ws.dir, "links.json")
        with Running(TlsServer(self.ws.dir, CERTS.context("good"))) as good, \
                Running(TlsServer(self.ws.dir, CERTS.context("expired"))) as expired:
            base = "https://localhost:%d/site/" % good.port
            old = "https://localhost:%d/site/a.html" % expired.port
            folder = os.path.join(self.ws.dir, "ext")
            os.makedirs(folder)
            with open(os.path.join(folder, "index.html"), "w") as f:
                f.write('<a href="%sa.html">a</a> <a href="%snothere.html">b</a> '
                        '<a href="%s">c</a>' % (base, base, old))
            r = self.ws.run(folder + "/", "--check-external", "--report", report, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(report) as f:
            data = json.load(f)
        self.assertEqual(data["externalChecked"], 3)
        broken = {b["url"]: b for b in data["externalBroken"]}
        self.assertEqual(sorted(broken), sorted([base + "nothere.html", old]))
        self.assertEqual(broken[base + "nothere.html"]["status"], 404)
        self.assertIsNone(broken[old]["status"])
        self.assertIn("certificate has expired", broken[old]["error"])

    def test_insecure_reaches_the_external_check_and_the_check_command(self):
        # --insecure is the crawl's TLS policy: every handshake the run makes takes
        # any certificate, the checks of links that leave the site included.
        write_settings(self.ws, trusted=CERTS.ca)
        report = os.path.join(self.ws.dir, "links.json")
        with Running(TlsServer(self.ws.dir, CERTS.context("expired"))) as expired:
            old = "https://localhost:%d/site/a.html" % expired.port
            folder = os.path.join(self.ws.dir, "ext")
            os.makedirs(folder)
            with open(os.path.join(folder, "index.html"), "w") as f:
                f.write('<a href="%s">c</a>' % old)
            r = self.ws.run(folder + "/", "--check-external", "--insecure", "--report", report,
                            timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(report) as f:
                data = json.load(f)
            self.assertEqual(data["externalChecked"], 1)
            self.assertEqual(data["externalBroken"], [])
            site = "https://localhost:%d/site/" % expired.port
            for extra, code in (([], 1), (["--insecure"], 0)):
                with self.subTest(extra=extra):
                    r = subprocess.run([cli_e2e.BINARY, "check", site, *extra],
                                       env=self.ws.env(), capture_output=True, text=True,
                                       timeout=60)
                    self.assertEqual(r.returncode, code, r.stdout + r.stderr)

    def test_verify_setting_off_accepts_any_certificate(self):
        write_settings(self.ws, verify="0")
        r, _ = self.crawl("unknownca")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_tiny_outline("https")

    def test_system_store_alone_does_not_know_the_private_ca(self):
        r, _ = self.crawl("good")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Certificate verify failed for localhost: unable to get local issuer "
                      "certificate", self.read_report())


class RedirectHandler(QuietHandler):
    """Plain http: the folder redirects to https; every other path is served."""
    target = None
    seen = None

    def do_GET(self):
        self.seen.append(self.path)
        if self.path == "/site/":
            self.send_response(302)
            self.send_header("Location", self.target)
            self.end_headers()
        else:
            super().do_GET()


class SchemeRedirects(unittest.TestCase):
    def test_http_redirects_to_https_and_a_link_leads_back(self):
        ws = Workspace("tiny")
        try:
            write_settings(ws, trusted=CERTS.ca)
            with Running(TlsServer(ws.dir, CERTS.context("good"))) as secure:
                handler = type("Handler", (RedirectHandler,),
                               {"target": "https://localhost:%d/site/" % secure.port,
                                "seen": []})
                with Running(QuietServer(("127.0.0.1", 0),
                                         lambda *a, **k: handler(*a, directory=ws.dir,
                                                                 **k))) as plain:
                    # The https index links back to plain http for one page.
                    index = os.path.join(ws.site, "index.html")
                    with open(index) as f:
                        text = f.read()
                    with open(index, "w") as f:
                        f.write(text.replace('href="a.html"',
                                             'href="http://localhost:%d/site/a.html"'
                                             % plain.port))
                    r = ws.run("http://localhost:%d/site/" % plain.port, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            # The start page came over https, the page linked back over http.
            self.assertEqual(handler.seen, ["/site/", "/site/a.html"])
            outline = ws.outline()
            self.assertRegex(outline, r'<a href="https://localhost(:\d+)?/site/">"/site/"</a>')
            self.assertIn('"/site/a.html"</a>', outline)
        finally:
            ws.cleanup()


class Proxy(QuietServer):
    """A proxy on 127.0.0.1. CONNECT opens a tunnel to the local port that route gives for
    the authority (None: refused with 403) and copies bytes both ways; a GET of an absolute
    http URL is served from directory, or answered with a 302 when redirects names it."""

    def __init__(self, route, directory=None, redirects=None):
        self.tunnels = []
        self.gets = []
        proxy = self

        class Handler(QuietHandler):
            def __init__(handler, *args, **kwargs):
                super().__init__(*args, directory=directory or os.getcwd(), **kwargs)

            def do_GET(handler):
                proxy.gets.append(handler.path)
                if handler.path in (redirects or {}):
                    handler.send_response(302)
                    handler.send_header("Location", redirects[handler.path])
                    handler.end_headers()
                    return
                handler.path = urllib.parse.urlsplit(handler.path).path
                super().do_GET()

            def do_CONNECT(handler):
                proxy.tunnels.append(handler.path)
                port = route(handler.path)
                if port is None:
                    handler.send_error(403, "Forbidden")
                    return
                upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
                handler.send_response(200, "Connection established")
                handler.end_headers()
                pump(handler.connection, upstream)

        super().__init__(("127.0.0.1", 0), Handler)

    def url(self):
        return "http://127.0.0.1:%d/" % self.server_address[1]


def pump(a, b, limit=30):
    deadline = time.time() + limit
    sockets = [a, b]
    try:
        while time.time() < deadline:
            ready, _, _ = select.select(sockets, [], [], 0.5)
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    finally:
        b.close()


class ThroughProxy(unittest.TestCase):
    def test_connect_tunnel_carries_the_crawl(self):
        ws = Workspace("tiny")
        try:
            with Running(TlsServer(ws.dir, CERTS.context("good"))) as site:
                proxy = Proxy(lambda authority: site.port
                              if authority == "localhost:%d" % site.port else None)
                with Running(proxy):
                    write_settings(ws, trusted=CERTS.ca, proxy=proxy.url())
                    r = ws.run("https://localhost:%d/site/" % site.port, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            # One tunnel for each of the four pages.
            self.assertEqual(proxy.tunnels, ["localhost:%d" % site.port] * 4)
            assert_tiny_outline(self, ws, "https")
        finally:
            ws.cleanup()

    def test_refused_tunnel_shows_the_proxy_status(self):
        ws = Workspace("tiny")
        try:
            proxy = Proxy(lambda authority: None)
            with Running(proxy):
                write_settings(ws, proxy=proxy.url())
                r = ws.run("https://site.example/site/", timeout=60)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn("Proxy CONNECT failed: 403: Forbidden", r.stderr)
            self.assertEqual(proxy.tunnels, ["site.example:443"])
        finally:
            ws.cleanup()

    def test_http_and_https_of_one_site_are_one_site(self):
        """On the default ports (reached through the proxy) http://site.example/site/ redirects
        to its https twin, whose index links back to plain http: all four pages are the site."""
        ws = Workspace("tiny")
        try:
            index = os.path.join(ws.site, "index.html")
            with open(index) as f:
                text = f.read()
            with open(index, "w") as f:
                f.write(text.replace('href="sub/index.html"',
                                     'href="http://site.example/site/sub/index.html"'))
            with Running(TlsServer(ws.dir, CERTS.context("site"))) as secure:
                proxy = Proxy(lambda authority: secure.port
                              if authority == "site.example:443" else None, directory=ws.dir,
                              redirects={"http://site.example/site/":
                                         "https://site.example/site/"})
                with Running(proxy):
                    write_settings(ws, trusted=CERTS.ca, proxy=proxy.url())
                    r = ws.run("http://site.example/site/", timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(proxy.tunnels, ["site.example:443"] * 2)
            self.assertEqual(proxy.gets, ["http://site.example/site/",
                                          "http://site.example/site/sub/index.html",
                                          "http://site.example/site/sub/b.html"])
            self.assertEqual(ws.outline(), expected_tiny("https://site.example", "/site"))
        finally:
            ws.cleanup()


class BadServers(unittest.TestCase):
    """Servers that are no TLS servers: errors in the report, no hang, no crash."""

    def serve(self, behaviour):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        stop = threading.Event()
        held = []

        def run():
            listener.settimeout(0.2)
            while not stop.is_set():
                try:
                    conn, _ = listener.accept()
                except OSError:
                    continue
                held.append(conn)
                behaviour(conn)

        thread = threading.Thread(target=run, daemon=True)
        thread.start()

        def finish():
            stop.set()
            thread.join(timeout=5)
            for c in held:
                c.close()
            listener.close()
        return listener.getsockname()[1], finish

    def test_closing_and_garbage_servers_fail_with_a_text(self):
        def close_in_handshake(conn):
            conn.settimeout(2)
            try:
                conn.recv(65536)  # the client's hello, then hang up
            except OSError:
                pass
            conn.close()

        def garbage(conn):
            conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nthis is not TLS at all\r\n" * 20)

        cases = [(close_in_handshake, "TLS handshake with 127.0.0.1 failed: connection closed",
                  "3 attempts"),
                 (garbage, "TLS handshake with 127.0.0.1 failed: ", "1 attempt")]
        for behaviour, text, attempts in cases:
            with self.subTest(behaviour=behaviour.__name__):
                ws = Workspace("tiny")
                port, finish = self.serve(behaviour)
                try:
                    report = os.path.join(ws.dir, "report.txt")
                    r = ws.run("https://127.0.0.1:%d/site/" % port, "--report", report,
                               timeout=60)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    with open(report) as f:
                        body = f.read()
                    self.assertIn(text, body)
                    self.assertIn(attempts, body)
                finally:
                    finish()
                    ws.cleanup()

    def test_ctrl_c_during_the_handshake(self):
        ws = Workspace("tiny")
        port, finish = self.serve(lambda conn: None)  # accepts, never answers the hello
        try:
            proc = ws.start("https://127.0.0.1:%d/site/" % port)
            time.sleep(1)
            started = time.time()
            proc.send_signal(signal.SIGINT)
            # The handshake would wait a minute for the silent server.
            out, err = proc.communicate(timeout=30)
            self.assertLess(time.time() - started, 10)
            assert_cancelled(self, proc, err)
        finally:
            finish()
            ws.cleanup()


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

"""End-to-end: links resolved as browsers resolve them, and file: sites that keep to their folder.

A file: site whose pages try to climb out of their folder through escaped dots and slashes
must not read, nor name in the outline, the secret page beside it. A site over HTTP whose
pages link refs, queries, dot segments, blanks, backslashes and bytes outside ASCII must
give a server log with no "#", no dot segment and no raw byte above 0x7F.
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

BINARY = None
SECRET = "SECRET-TITLE-4711"


def scan(workdir, site, *extra):
    out = os.path.join(workdir, "out")
    os.makedirs(out, exist_ok=True)
    for icon in ("page.gif", "folder.gif"):
        with open(os.path.join(out, icon), "wb") as f:
            f.write(b"GIF89a")
    home = os.path.join(workdir, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ)
    env["ARBORMAP_HOME"] = home
    env.pop("ARBORMAP_TRACE", None)
    args = [BINARY, "scan", "--site", site,
            "--page-image", os.path.join(out, "page.gif"),
            "--folder-image", os.path.join(out, "folder.gif"),
            "--output", os.path.join(out, "outline.html"), *extra]
    r = subprocess.run(args, env=env, cwd=workdir, capture_output=True, timeout=120)
    outline = b""
    if os.path.exists(os.path.join(out, "outline.html")):
        with open(os.path.join(out, "outline.html"), "rb") as f:
            outline = f.read()
    return r, outline


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("utf-8") if isinstance(text, str) else text)


def page(title, links):
    body = "".join('<a href="%s">%d</a>\n' % (link, i) for i, link in enumerate(links))
    return "<html><head><title>%s</title></head><body>\n%s</body></html>\n" % (title, body)


ESCAPES = [
    "%2e%2e/outside.html",
    "%2E%2E/outside.html",
    ".%2e/outside.html",
    "sub/%2E%2E/%2e%2e/outside.html",
    "sub/..%2F..%2Foutside.html",
    "sub/..%2f..%2foutside.html",
    "sub/..%5C..%5Coutside.html",
    "%2e%2e%2foutside.html",
    "..%2Foutside.html",
    "../outside.html",
    "sub/../../outside.html",
    "..\\outside.html",
    "sub\\..\\..\\outside.html",
    "sub/%2e%2e/%2e%2e/site2/escaped.html",
]


class FileSiteKeepsToItsFolder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="arbormap-links-")
        self.site = os.path.join(self.dir, "site")
        write(os.path.join(self.site, "index.html"), page("Start", ESCAPES + ["sub/page.html"]))
        write(os.path.join(self.site, "sub", "page.html"), page("Inside", ESCAPES))
        # Beside the folder the user named: never read, never named.
        write(os.path.join(self.dir, "outside.html"), page(SECRET, []))
        write(os.path.join(self.dir, "site2", "escaped.html"), page(SECRET, []))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def check(self, *extra):
        r, outline = scan(self.dir, self.site + "/", *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"page.html", outline)
        for name in (b"outside", b"escaped", b"site2", SECRET.encode()):
            self.assertNotIn(name, outline)
        return outline

    def test_escaped_dots_and_slashes_stay_inside(self):
        self.check()

    def test_the_tree_outline_holds_no_outside_title(self):
        outline = self.check("--style", "tree")
        self.assertIn(b"Inside", outline)


class Handler(http.server.BaseHTTPRequestHandler):
    """Serves PAGES by path (query ignored); logs every request line as received."""
    pages = {}
    log = []

    def do_GET(self):
        Handler.log.append(self.raw_requestline)
        path = self.path.split("?", 1)[0]
        body = Handler.pages.get(path, page("Any", []))
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


# The links of the start page and the request targets they must give.
HTTP_LINKS = [
    ("#", None),
    ("#top", None),
    ("", None),
    ("?q=1", "/d/index.html?q=1"),
    ("x.html?a#b", "/d/x.html?a"),
    ("x.html#a?b", "/d/x.html"),
    ("sub/../y.html", "/d/y.html"),
    ("%2e%2e/up.html", "/up.html"),
    ("..", "/"),
    ("../../../../top.html", "/top.html"),
    ("./", "/d/"),
    ("my page.html", "/d/my%20page.html"),
    ("caf\u00e9.html", "/d/caf%C3%A9.html"),
    ("ta\tb.html", "/d/tab.html"),
    ("  spaced.html  ", "/d/spaced.html"),
    ("\\back\\slash.html", "/back/slash.html"),
    ("//////", None),
    ("mailto:a.b+c@x.org", None),
    ("mailto:git-security@googlegroups.com", None),
]


class HttpRequestsAreWhatBrowsersSend(unittest.TestCase):
    def setUp(self):
        Handler.log = []
        Handler.pages = {
            "/": page("Root", ["d/index.html"]),
            "/d/index.html": page("Start", [link for link, _ in HTTP_LINKS]),
            # Pages that link ".." and themselves: no "/../" ladder.
            "/d/x.html": page("X", ["..", "../d/x.html#again", "./x.html?a"]),
        }
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.dir = tempfile.mkdtemp(prefix="arbormap-links-")

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_server_log_holds_no_ref_dot_segment_or_raw_byte(self):
        r, outline = scan(self.dir, "http://127.0.0.1:%d/" % self.port, "--max-pages", "200")
        self.assertEqual(r.returncode, 0, r.stderr)
        targets = []
        for line in Handler.log:
            target = line.split(b" ")[1]
            targets.append(target)
            self.assertNotIn(b"#", target, line)
            self.assertNotIn(b"/../", target, line)
            self.assertNotIn(b"/./", target, line)
            self.assertFalse(target.endswith(b"/..") or target.endswith(b"/."), line)
            self.assertFalse(any(b > 0x7F or b <= 0x20 for b in target), line)
        for _, wanted in HTTP_LINKS:
            if wanted:
                self.assertIn(wanted.encode(), targets)
        # Each document once: the refs, the empty link and ".." add none.
        self.assertEqual(len(targets), len(set(targets)), targets)
        self.assertEqual(targets.count(b"/d/index.html"), 1, targets)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

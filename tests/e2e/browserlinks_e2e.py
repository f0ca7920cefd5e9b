"""End-to-end: links found and resolved as a browser finds and resolves them.

One small page per reading (fragments, dot segments, white space and
encodings, mail links, <base>, comments, raw text, quoted values, zero bytes,
character references, anchors, media and CSS links), crawled over HTTP. The
server's log is the judge: which requests arrive, and that none holds a "#",
a "/../" or a raw byte above 0x7F."""
import json
import os
import shutil
import subprocess
import sys
import unittest

import cli_e2e
from cli_e2e import Workspace
from linkcheck_e2e import Recorder, serve, site_handler

# Folder -> page name -> bytes. {port} is the server's port.
PAGES = {
    "": {
        "index.html": b"""<html><head><title>Probes</title></head><body>
<a href="frag/page.html">f</a> <a href="dots/sub/page.html">d</a>
<a href="ws/page.html">w</a> <a href="ws/latin.html">l</a> <a href="mail.html">m</a>
<a href="base/page.html">b</a> <a href="base/proto.html">bp</a>
<a href="markup/comments.html">c</a> <a href="markup/raw.html">r</a>
<a href="markup/quoted.html">q</a> <a href="markup/nul.html">n</a>
<a href="markup/refs.html">e</a> <a href="markup/anchors.html">a</a>
<a href="media/page.html">md</a>
</body></html>""",
        "mail.html": b"""<a href="mailto:git-security@googlegroups.com">g</a>
<a href="mailto:a.b+c@x.org">a</a>""",
    },
    "frag": {
        "page.html": b"""<a href="#">top</a> <a href="#top">t</a> <a href="?q=1">q</a>
<a href="">self</a> <a href="x.html?a#b">x</a> <a href="x.html#c">x2</a>""",
        "x.html": b'<p id="b">b</p><p id="c">c</p>',
    },
    "dots": {
        "index.html": b"dots",
        "sub/page.html": b"""<a href="..">up</a> <a href="a/../b.html">b</a>
<a href="%2e%2e/c.html">c</a> <a href="../../../../d.html">d</a> <a href="./e.html">e</a>""",
    },
    "ws": {
        "page.html": b"""<meta charset="utf-8">
<a href="  sp\tace.html\n ">s</a> <a href="a b.html">ab</a>
<a href="caf\xc3\xa9.html">utf8</a> <a href="back\\slash.html">bs</a>
<a href="http://127.0.0.1:{port}?x=1">host and query</a>""",
        "latin.html": b"""<meta charset="windows-1252"><a href="caf\xe9-latin.html">latin</a>""",
    },
    "base": {
        "page.html": b"""<a href="before.html">b</a><base href="/basedir/">
<a href="after.html">a</a><base href="/other/"><a href="last.html">l</a>""",
        "proto.html": b"""<base href="//127.0.0.1:{port}/pr/"><a href="p.html">p</a>""",
    },
    "markup": {
        "comments.html": b"""<!--><a href="c1.html">1</a> <!---><a href="c2.html">2</a>
<!-- x --!><a href="c3.html">3</a> <!-- y ---><a href="c4.html">4</a>
<!-- <a href="c5.html">not a link</a> -->""",
        "raw.html": b"""<script>x</script ><a href="r1.html">1</a>
<SCRIPT>y</SCRIPT
><a href="r2.html">2</a> <style>p {}</style foo=""><a href="r3.html">3</a>
<textarea><a href="t1.html"></textarea> <xmp><a href="t3.html"></xmp>
<noframes><a href="t4.html"></noframes> <noembed><a href="t5.html"></noembed>
<iframe><a href="t6.html"></iframe> <a href="r4.html">4</a>
<plaintext><a href="t7.html">""",
        "quoted.html": b"""<a title="a > b" href="q1.html">q</a>""",
        "nul.html": b"""x\x00y <a href="n1.html">n</a>""",
        "refs.html": b"""<a href="e1.html?a=1&amp;b=2">1</a> <a href="e2.html?x=1&notit=2">2</a>
<a href="e3&#x2e;html">3</a> <a href="e4&#46html">4</a> <a href="e5.html?&copy=3">5</a>""",
        "anchors.html": b"x" * 2020 + b"""<div id="t">t</div>
<a href="#t">t</a> <a href="target.html#deep">deep</a>""",
        "target.html": b"y" * 2047 + b"""<dt id="deep">d</dt>""",
    },
    "media": {
        "page.html": b"""<img srcset="s1.png 1x, s2.png 2x" src="s0.png">
<picture><source srcset="s3.png" type="image/webp"><img src="s4.png"></picture>
<video src="v.mp4" poster="p.png"><track src="t.vtt"></video> <audio src="a.mp3"></audio>
<object data="o.svg"></object> <meta http-equiv="refresh" content="0; url=refresh.html">
<blockquote cite="cite.html">c</blockquote> <q cite="q.html">q</q>
<div style="background: url('bg.png')">d</div>
<style>@import "imp.css"; body { background: url(bg2.png) }</style>
<link rel="stylesheet" href="main.css">
<link rel="preconnect" href="http://127.0.0.1:{port}/preconnect">
<link rel="dns-prefetch" href="/dnsprefetch">""",
        "main.css": b"""@import url("more.css"); p { background: url(fromcss.png) }""",
        "more.css": b"""/* nothing */""",
    },
}
PAGES["markup"]["e1.html"] = b"e"

# Requests the crawl must make, and requests it must not.
EXPECTED = [
    "/frag/page.html", "/frag/page.html?q=1", "/frag/x.html?a", "/frag/x.html",
    "/dots/", "/dots/sub/b.html", "/dots/c.html", "/d.html", "/dots/sub/e.html",
    "/ws/space.html", "/ws/a%20b.html", "/ws/caf%C3%A9.html", "/ws/back/slash.html", "/?x=1",
    "/ws/caf%C3%A9-latin.html",
    "/basedir/before.html", "/basedir/after.html", "/basedir/last.html", "/pr/p.html",
    "/markup/c1.html", "/markup/c2.html", "/markup/c3.html", "/markup/c4.html",
    "/markup/r1.html", "/markup/r2.html", "/markup/r3.html", "/markup/r4.html",
    "/markup/q1.html", "/markup/n1.html",
    "/markup/e1.html?a=1&b=2", "/markup/e2.html?x=1&notit=2", "/markup/e3.html",
    "/markup/e4.html", "/markup/e5.html?&copy=3", "/markup/target.html",
    "/media/s0.png", "/media/s1.png", "/media/s2.png", "/media/s3.png", "/media/s4.png",
    "/media/v.mp4", "/media/p.png", "/media/t.vtt", "/media/a.mp3", "/media/o.svg",
    "/media/refresh.html", "/media/cite.html", "/media/q.html", "/media/bg.png",
    "/media/imp.css", "/media/bg2.png", "/media/main.css", "/media/more.css",
    "/media/fromcss.png",
]
# Found in CSS, which the browser judge's DOM does not list.
CSS_LINKS = ["/media/bg.png", "/media/imp.css", "/media/bg2.png", "/media/more.css",
             "/media/fromcss.png"]
JUDGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "browser",
                     "links.judge.js")
FORBIDDEN = [
    "/frag/", "/base/before.html", "/base/after.html", "/other/last.html",
    "/markup/c5.html", "/markup/t1.html", "/markup/t3.html", "/markup/t4.html",
    "/markup/t5.html", "/markup/t6.html", "/markup/t7.html",
    "/media/preconnect", "/preconnect", "/dnsprefetch",
]


class BrowserLinks(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace("tiny")
        self.recorder = Recorder()
        self.root = os.path.join(self.ws.dir, "www")
        os.makedirs(self.root)
        self.server, self.thread = serve(site_handler(self.root, self.recorder))
        port = self.server.server_address[1]
        for folder, pages in PAGES.items():
            for name, body in pages.items():
                path = os.path.join(self.root, folder, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(body.replace(b"{port}", str(port).encode()))
        self.base = "http://127.0.0.1:%d/" % port

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=5)
        self.ws.cleanup()

    def crawl(self, *extra):
        report = os.path.join(self.ws.dir, "report.json")
        args = self.ws.scan_args(self.base + "index.html", "--report", report, "--document",
                                 os.path.join(self.ws.dir, "index.html"), *extra)
        # Status lines name the links as the pages wrote them, bytes and all.
        r = subprocess.run(args, env=self.ws.env(), cwd=self.ws.dir, capture_output=True,
                           timeout=120)
        r.stderr = r.stderr.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(report, encoding="utf-8") as f:
            return json.load(f)

    def check_requests(self):
        paths = self.recorder.paths()
        for p in paths:
            self.assertNotIn("#", p)
            self.assertNotIn("/../", p)
            self.assertFalse(p.endswith("/.."), p)
            self.assertTrue(all(ord(c) < 0x80 for c in p), repr(p))
        seen = set(paths)
        self.assertEqual([p for p in EXPECTED if p not in seen], [])
        self.assertEqual([p for p in FORBIDDEN if p in seen], [])
        # Links that differ only in their fragment are one document.
        self.assertEqual(paths.count("/frag/x.html"), 1, paths)
        self.assertEqual(paths.count("/frag/page.html"), 1, paths)

    def test_requests_as_a_browser_makes_them(self):
        data = self.crawl()
        self.check_requests()
        broken = [b["url"] for b in data["brokenLinks"]]
        self.assertEqual([u for u in broken if "mailto" in u or u.endswith("#")], [], broken)
        self.assertEqual(data["missingAnchors"], [])
        pages = [p["url"] for p in data["pagesRead"]]
        self.assertEqual(len(pages), len(set(pages)), pages)

    def test_the_same_over_many_connections(self):
        self.crawl("--connections", "4", "--keep-alive")
        self.check_requests()

    def test_chromium_agrees(self):
        """Headless Chromium, scripts off, is the judge of what each page links."""
        modules = os.path.join(os.path.dirname(JUDGE), "node_modules", "playwright-core")
        if not (shutil.which("node") and shutil.which("chromium") and os.path.isdir(modules)):
            self.skipTest("node, chromium or playwright-core missing")
        self.crawl()
        pages = sorted({self.base + p.lstrip("/") for p in self.recorder.paths()
                        if p.endswith(".html") or p.endswith("/")})
        r = subprocess.run(["node", JUDGE, *pages], capture_output=True, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stderr)
        judged = set()
        for links in json.loads(r.stdout).values():
            judged |= {u[len(self.base) - 1:] for u in links if u.startswith(self.base)}
        requested = set(self.recorder.paths())
        self.assertEqual(sorted(judged - requested), [])
        extra = requested - judged - set(CSS_LINKS) - {"/index.html", "/robots.txt"}
        self.assertEqual(sorted(extra), [])

    def test_css_files_are_not_pages_of_the_outline(self):
        self.crawl()
        outline = self.ws.outline()
        self.assertNotIn("main.css", outline)
        self.assertIn("frag/page.html", outline)


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

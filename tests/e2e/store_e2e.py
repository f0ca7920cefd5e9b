"""End-to-end tests of `arbormap scan --store DIR` and `--resume` on a generated
folder of a few thousand linked pages: the stored crawl writes the outline and
report of the crawl in memory; killed (SIGKILL) or stopped (Ctrl-C) at several
points and resumed, it writes them byte for byte; a store of another site, of
other options, or one that holds a crawl without --resume is refused (exit 2);
a full disk (a file size limit) stops the crawl with the reason, and the store
goes on afterwards."""
import http.server
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import cli_e2e

BINARY = None
PAGES = 4000


def page_name(i):
    return "index.html" if i == 0 else "s%d/p%d.html" % (i % 20, i)


def write_site(top, count, fanout=10):
    """Page i links to its children fanout*i+1 .. fanout*i+fanout, its parent,
    home, a missing page now and then and an image."""
    rng = random.Random(7)
    for d in range(20):
        os.makedirs(os.path.join(top, "s%d" % d), exist_ok=True)

    def href(src, dst):
        name = page_name(dst)
        if src == 0:
            return name
        if dst == 0:
            return "../index.html"
        if src % 20 == dst % 20:
            return os.path.basename(name)
        return "../" + name

    for i in range(count):
        links = [k for k in range(fanout * i + 1, fanout * i + fanout + 1) if k < count]
        if i:
            links.append((i - 1) // fanout)
        parts = ["<html><head><title>Page %d</title></head><body>\n" % i]
        for dst in links:
            parts.append('<p><a href="%s">to %d</a></p>\n' % (href(i, dst), dst))
        if i % 97 == 0:
            parts.append('<p><a href="%smissing%d.html">gone</a></p>\n'
                         % ("" if i == 0 else "../", i))
        parts.append('<p><a href="%s#part%d">part</a></p>\n'
                     % (href(i, rng.randrange(count)), rng.randrange(3)))
        parts.append("</body></html>\n")
        with open(os.path.join(top, page_name(i)), "w") as f:
            f.write("".join(parts))


class Site:
    """A generated site, icons, a home folder and the outputs of each run."""

    def __init__(self, pages=PAGES):
        self.dir = tempfile.mkdtemp(prefix="arbormap-store-e2e-")
        self.site = os.path.join(self.dir, "site")
        write_site(self.site, pages)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        for icon in ("page.gif", "folder.gif"):
            with open(os.path.join(self.dir, icon), "wb") as f:
                f.write(b"GIF89a")

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self):
        env = dict(os.environ, ARBORMAP_HOME=self.home)
        env.pop("ARBORMAP_TRACE", None)
        return env

    def args(self, name, *extra, site=None):
        out = os.path.join(self.dir, name)
        os.makedirs(out, exist_ok=True)
        return [BINARY, "scan", "--site", site or os.path.join(self.site, "index.html"),
                "--page-image", os.path.join(self.dir, "page.gif"),
                "--folder-image", os.path.join(self.dir, "folder.gif"),
                "--output", os.path.join(out, "outline.html"),
                "--report", os.path.join(out, "report.csv"), "--quiet", *extra]

    def run(self, name, *extra, site=None, **kw):
        return subprocess.run(self.args(name, *extra, site=site), env=self.env(), cwd=self.dir,
                              capture_output=True, text=True, timeout=300, **kw)

    def start(self, name, *extra):
        return subprocess.Popen(self.args(name, *extra), env=self.env(), cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def outputs(self, name):
        out = os.path.join(self.dir, name)
        result = []
        for file in ("outline.html", "report.csv"):
            with open(os.path.join(out, file), "rb") as f:
                result.append(f.read())
        return result

    def store(self, name):
        return os.path.join(self.dir, "store-" + name)


class StoredCrawls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Site()
        r = cls.s.run("memory")
        assert r.returncode == 0, r.stderr
        cls.expected = cls.s.outputs("memory")
        # The report names what is broken: the crawl found the missing pages.
        assert b"missing97.html" in cls.expected[1], cls.expected[1][:400]
        started = time.monotonic()
        r = cls.s.run("stored", "--store", cls.s.store("whole"))
        cls.stored_seconds = time.monotonic() - started
        cls.stored = r

    @classmethod
    def tearDownClass(cls):
        cls.s.cleanup()

    def test_a_stored_crawl_writes_what_the_crawl_in_memory_writes(self):
        self.assertEqual(self.stored.returncode, 0, self.stored.stderr)
        self.assertEqual(self.s.outputs("stored"), self.expected)

    def test_killed_at_several_points_and_resumed(self):
        # Points spread over the crawl's own time; every one resumed to the
        # end gives the same files. Some kills must land in the middle.
        mid_crawl = 0
        for n, fraction in enumerate((0.1, 0.25, 0.4, 0.55, 0.7, 0.85)):
            with self.subTest(fraction=fraction):
                store = self.s.store("kill%d" % n)
                proc = self.s.start("kill%d" % n, "--store", store)
                time.sleep(self.stored_seconds * fraction)
                if proc.poll() is None:
                    mid_crawl += 1
                proc.send_signal(signal.SIGKILL)
                proc.wait(timeout=60)
                proc.stderr.close()
                if n == 2:
                    # Killed once more while it goes on.
                    again = self.s.start("kill%d" % n, "--store", store, "--resume")
                    time.sleep(self.stored_seconds * 0.3)
                    again.send_signal(signal.SIGKILL)
                    again.wait(timeout=60)
                    again.stderr.close()
                r = self.s.run("kill%d" % n, "--store", store, "--resume")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.s.outputs("kill%d" % n), self.expected)
        self.assertGreaterEqual(mid_crawl, 3, "the crawl ended before most kills")

    def test_stopped_with_ctrl_c_and_resumed(self):
        store = self.s.store("stopped")
        # Without --quiet, to stop it once it has read a part of the site.
        args = [a for a in self.s.args("stopped", "--store", store) if a != "--quiet"]
        proc = subprocess.Popen(args, env=self.s.env(), cwd=self.s.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        read = 0
        for line in proc.stderr:
            read += line.startswith("Reading ")
            if read >= PAGES // 4:
                proc.send_signal(signal.SIGINT)
                break
        err = proc.stderr.read()
        proc.stderr.close()
        code = proc.wait(timeout=60)
        if code == 0:
            self.skipTest("the crawl ended before the stop")
        self.assertEqual(code, 1, err)
        # A stopped crawl is never thrown away unasked.
        r = self.s.run("stopped", "--store", store)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("holds a crawl that did not finish: give --resume to go on with it",
                      r.stderr)
        r = self.s.run("stopped", "--store", store, "--resume")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.s.outputs("stopped"), self.expected)

    def test_a_finished_crawl_resumed_writes_the_same_again(self):
        self.assertEqual(self.stored.returncode, 0, self.stored.stderr)
        r = self.s.run("again", "--store", self.s.store("whole"), "--resume")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.s.outputs("again"), self.expected)

    def test_a_finished_crawl_is_crawled_again_without_resume(self):
        store = self.s.store("twice")
        for name in ("first", "second"):
            r = self.s.run(name, "--store", store)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.s.outputs(name), self.expected)

    def test_stores_that_are_refused(self):
        self.assertEqual(self.stored.returncode, 0, self.stored.stderr)
        whole = self.s.store("whole")
        other_site = os.path.join(self.s.site, "s1", "p1.html")
        cases = [  # extra arguments, site, what the message says
            (["--store", whole, "--resume", "--depth", "3"], None,
             "made with other options"),
            (["--store", whole, "--resume"], other_site, "holds a crawl of file://"),
            (["--resume"], None, "--resume needs --store DIR"),
        ]
        for extra, site, message in cases:
            with self.subTest(extra=extra, site=site):
                r = self.s.run("refused", *extra, site=site)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
        # Nothing was changed by the refusals.
        r = self.s.run("after", "--store", whole, "--resume")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.s.outputs("after"), self.expected)

    def test_a_folder_that_is_no_store_is_refused(self):
        folder = os.path.join(self.s.dir, "papers")
        os.makedirs(folder)
        with open(os.path.join(folder, "letter.txt"), "w") as f:
            f.write("keep me")
        r = self.s.run("papers", "--store", folder)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("is not a crawl store", r.stderr)
        self.assertEqual(os.listdir(folder), ["letter.txt"])

    def test_full_disk_stops_the_crawl_with_the_reason_and_the_store_goes_on(self):
        store = self.s.store("full")

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # EFBIG instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))

        args = self.s.args("full", "--store", store)
        r = subprocess.run(args, env=self.s.env(), cwd=self.s.dir, capture_output=True,
                           text=True, timeout=300, preexec_fn=small_files)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("cannot write to the store " + store + ": ", r.stderr)
        r = self.s.run("full", "--store", store, "--resume")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.s.outputs("full"), self.expected)

    def test_check_keeps_its_crawl_on_disk_too(self):
        def check(*extra):
            return subprocess.run([BINARY, "check", "--format", "csv", *extra,
                                   os.path.join(self.s.site, "index.html")],
                                  env=self.s.env(), cwd=self.s.dir, capture_output=True,
                                  timeout=300)
        plain = check()
        stored = check("--store", self.s.store("check"))
        self.assertEqual(stored.returncode, plain.returncode, stored.stderr)
        self.assertEqual(stored.stdout, plain.stdout)
        two = subprocess.run([BINARY, "check", "--store", self.s.store("two"), "a.html",
                              "b.html"], env=self.s.env(), capture_output=True, text=True)
        self.assertEqual(two.returncode, 2)
        self.assertIn("--store takes one site", two.stderr)


class StoredWebCrawl(unittest.TestCase):
    """Over http, several connections kept alive and a sitemap beside: the same
    files from the store as from memory, killed and resumed too."""

    def setUp(self):
        self.s = Site(pages=600)
        self.server, port = cli_e2e.served(http.server.SimpleHTTPRequestHandler,
                                           directory=self.s.site)
        self.url = "http://127.0.0.1:%d/index.html" % port

    def tearDown(self):
        cli_e2e.stop_server(self.server)
        self.s.cleanup()

    def files(self, name):
        with open(os.path.join(self.s.dir, name, "sitemap.xml"), "rb") as f:
            return self.s.outputs(name) + [f.read()]

    def test_the_same_files_from_the_store(self):
        def run(name, *extra):
            sitemap = os.path.join(self.s.dir, name, "sitemap.xml")
            r = self.s.run(name, "--connections", "4", "--keep-alive", "--sitemap", sitemap,
                           *extra, site=self.url)
            self.assertEqual(r.returncode, 0, r.stderr)
            return self.files(name)
        expected = run("memory")
        self.assertIn(b"/s3/p3.html", expected[2])
        self.assertEqual(run("stored", "--store", self.s.store("web")), expected)
        store = self.s.store("killed")
        args = self.s.args("killed", "--connections", "4", "--keep-alive", "--store", store,
                           site=self.url)
        proc = subprocess.Popen(args, env=self.s.env(), cwd=self.s.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=60)
        self.assertEqual(run("killed", "--store", store, "--resume"), expected)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

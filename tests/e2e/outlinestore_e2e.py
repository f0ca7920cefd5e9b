"""End-to-end tests of the outline of a crawl on disk, which is written from
entries kept in the store rather than in memory: the classic file (either
click handler) and the tree page are those of the crawl in memory, byte for
byte (the tree's crawl time aside), and so is the outline of a store whose
crawl is resumed after it finished (the entries of the last outline are not
mixed in)."""
import os
import re
import sys
import unittest

import store_e2e


def read(site, name):
    with open(os.path.join(site.dir, name, "outline.html"), "rb") as f:
        return f.read()


def timeless(tree):
    return re.sub(rb'<time datetime="[^"]*">[^<]*</time>', b"<time>", tree)


class StoredOutlines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = store_e2e.Site(pages=3000)

    @classmethod
    def tearDownClass(cls):
        cls.s.cleanup()

    def crawl(self, name, *extra):
        r = self.s.run(name, *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        return read(self.s, name)

    def test_each_style_from_the_store_is_the_one_from_memory(self):
        for style in (("--style", "classic"), ("--toggle-script", "javascript"),
                      ("--style", "tree")):
            with self.subTest(style=style):
                key = style[1]
                memory = self.crawl("memory-" + key, *style)
                stored = self.crawl("stored-" + key, *style, "--store", self.s.store(key))
                if key == "tree":
                    memory, stored = timeless(memory), timeless(stored)
                self.assertEqual(stored, memory)
                self.assertGreater(len(memory), 100000)

    def test_a_finished_crawl_resumed_writes_its_outline_once(self):
        store = self.s.store("again")
        first = self.crawl("first", "--store", store)
        tree = timeless(self.crawl("tree-again", "--style", "tree", "--store", store, "--resume"))
        again = self.crawl("again", "--store", store, "--resume")
        self.assertEqual(again, first)
        self.assertEqual(tree, timeless(self.crawl("tree-memory", "--style", "tree")))


if __name__ == "__main__":
    store_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

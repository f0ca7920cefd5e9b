"""End-to-end tests of `arbormap scan` on a site named by an IPv6 literal: served on ::1,
the outline is the one the same site gives on 127.0.0.1, with the host as written in
brackets, one connection or several, kept alive or not. Skipped on a machine without an
IPv6 loopback address."""
import functools
import http.server
import os
import socket
import sys
import threading
import unittest

import cli_e2e
from cli_e2e import QuietHandler, Workspace, expected_tiny


class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True


class KeepAlive(QuietHandler):
    protocol_version = "HTTP/1.1"


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback address")
class Ipv6Site(unittest.TestCase):
    def test_tiny_over_ipv6(self):
        ws = Workspace("tiny")
        try:
            for handler, args in [(QuietHandler, ()), (KeepAlive, ("--connections", "4",
                                                                    "--keep-alive"))]:
                with self.subTest(args=args):
                    server = Server6(("::1", 0), functools.partial(handler, directory=ws.dir))
                    server.timeout = 1
                    thread = threading.Thread(target=server.serve_forever, daemon=True)
                    thread.start()
                    try:
                        port = server.server_address[1]
                        r = ws.run("http://[::1]:%d/site/" % port, *args, timeout=60)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertIn("Done scanning.", r.stderr)
                        self.assertEqual(ws.outline(),
                                         expected_tiny("http://[::1]:%d" % port, "/site"))
                    finally:
                        server.shutdown()
                        server.server_close()
        finally:
            ws.cleanup()

    def test_a_bad_literal_is_refused(self):
        ws = Workspace("tiny")
        try:
            r = ws.run("http://[::zz]:8080/site/", timeout=60)
            self.assertNotEqual(r.returncode, 0, r.stderr)
            self.assertIn("URL has an invalid IPv6 address", r.stderr)
        finally:
            ws.cleanup()


if __name__ == "__main__":
    cli_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

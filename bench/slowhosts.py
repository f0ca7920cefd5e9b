#!/usr/bin/env python3
"""One page of off-site links to slow hosts, for timing external link checks.

    bench/slowhosts.py [--hosts 40] [--links 200] [--delay 0.5] [--lifetime 1800] [--port 0]

Serves, on one port of 127.0.0.1:
  /index.html   a page linking --links URLs spread round-robin over --hosts hosts,
                http://127.0.0.2:PORT/pN.html ... http://127.0.0.(hosts+1):PORT/pN.html
  /stats        JSON: requests, methods, peak requests in progress (all hosts and
                per host), the time from the first to the last answer and the
                requests begun in each 100 ms since the last /reset
  /trace        JSON: [seconds from the first, host, method, path] of each request
  /reset        clears those counts
and on the same port of each 127.0.0.2 ... 127.0.0.(hosts+1) answers every request
(GET or HEAD, kept-alive or not) with 200 and a small page after --delay seconds.
Binds to those loopback addresses only. Prints "listening PORT" once ready and
stops by itself after --lifetime seconds (or on SIGTERM / SIGINT).
"""

import argparse
import asyncio
import json
import signal
import socket
import sys
import time


class Stats:
    def __init__(self):
        self.reset()

    def reset(self):
        self.requests = 0
        self.methods = {}
        self.in_flight = 0
        self.peak = 0
        self.host_in_flight = {}
        self.host_peak = {}
        self.host_requests = {}
        self.first = None
        self.last = None
        self.connections = 0
        self.starts = []
        self.trace = []

    def begin(self, host, method, path):
        now = time.monotonic()
        self.first = self.first if self.first is not None else now
        self.starts.append(now - self.first)
        self.trace.append((round(now - self.first, 4), host, method, path))
        self.requests += 1
        self.methods[method] = self.methods.get(method, 0) + 1
        self.in_flight += 1
        self.peak = max(self.peak, self.in_flight)
        n = self.host_in_flight.get(host, 0) + 1
        self.host_in_flight[host] = n
        self.host_peak[host] = max(self.host_peak.get(host, 0), n)
        self.host_requests[host] = self.host_requests.get(host, 0) + 1

    def end(self, host):
        self.in_flight -= 1
        self.host_in_flight[host] -= 1
        self.last = time.monotonic()

    def json(self):
        peaks = sorted(self.host_peak.values())
        return json.dumps({
            "requests": self.requests,
            "methods": self.methods,
            "connections": self.connections,
            "peak_in_flight": self.peak,
            "hosts": len(self.host_requests),
            "peak_per_host_max": peaks[-1] if peaks else 0,
            "peak_per_host_min": peaks[0] if peaks else 0,
            "span_s": (self.last - self.first) if self.first is not None and self.last else 0,
            # Requests begun in each tenth of a second from the first: the checks' rounds.
            "starts_per_100ms": self.histogram(),
        })

    def histogram(self):
        counts = {}
        for t in self.starts:
            counts[int(t * 10)] = counts.get(int(t * 10), 0) + 1
        return [counts.get(i, 0) for i in range(max(counts) + 1)] if counts else []


def page(args, port):
    links = []
    for i in range(args.links):
        host = "127.0.0.%d" % (2 + i % args.hosts)
        links.append('<li><a href="http://%s:%d/p%d.html">link %d</a></li>' % (host, port, i, i))
    return ("<!DOCTYPE html>\n<html><head><title>%d external links</title></head><body>\n"
            "<h1>%d links on %d slow hosts</h1>\n<ul>\n%s\n</ul>\n</body></html>\n"
            % (args.links, args.links, args.hosts, "\n".join(links))).encode()


async def read_head(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path, version = (lines[0].split(" ") + ["", "", ""])[:3]
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    length = int(headers.get("content-length", "0") or 0)
    if length:
        await reader.readexactly(length)
    keep = (version == "HTTP/1.1" and headers.get("connection", "").lower() != "close") or \
        headers.get("connection", "").lower() == "keep-alive"
    return method, path, keep


def answer(status, body, keep, head_only, kind="text/html"):
    lines = ["HTTP/1.1 %s" % status, "Content-Type: %s" % kind,
             "Content-Length: %d" % len(body),
             "Connection: %s" % ("keep-alive" if keep else "close"), "", ""]
    return "\r\n".join(lines).encode() + (b"" if head_only else body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--hosts", type=int, default=40)
    ap.add_argument("--links", type=int, default=200)
    ap.add_argument("--delay", type=float, default=0.5)
    ap.add_argument("--lifetime", type=float, default=1800)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    if not 1 <= args.hosts <= 250:
        ap.error("--hosts is 1 to 250")
    stats = Stats()

    async def slow(reader, writer, host):
        stats.connections += 1
        try:
            while True:
                method, path, keep = await read_head(reader)
                stats.begin(host, method, path)
                try:
                    await asyncio.sleep(args.delay)
                    body = b"<html><head><title>%s</title></head><body>ok</body></html>\n" \
                        % path.encode()
                    writer.write(answer("200 OK", body, keep, method == "HEAD"))
                    await writer.drain()
                finally:
                    stats.end(host)
                if not keep:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    async def front(reader, writer, the_page):
        try:
            while True:
                method, path, keep = await read_head(reader)
                if path in ("/", "/index.html"):
                    out = answer("200 OK", the_page, keep, method == "HEAD")
                elif path == "/stats":
                    out = answer("200 OK", stats.json().encode(), keep, method == "HEAD",
                                 "application/json")
                elif path == "/trace":
                    out = answer("200 OK", json.dumps(stats.trace).encode(), keep,
                                 method == "HEAD", "application/json")
                elif path == "/reset":
                    stats.reset()
                    out = answer("200 OK", b"reset\n", keep, method == "HEAD", "text/plain")
                else:
                    out = answer("404 Not Found", b"not here\n", keep, method == "HEAD")
                writer.write(out)
                await writer.drain()
                if not keep:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    async def run():
        port = args.port
        servers = []
        for attempt in range(20):
            if not port:
                with socket.socket() as s:
                    s.bind(("127.0.0.1", 0))
                    port = s.getsockname()[1]
            try:
                servers = []
                for n in range(2, args.hosts + 2):
                    host = "127.0.0.%d" % n
                    servers.append(await asyncio.start_server(
                        lambda r, w, h=host: slow(r, w, h), host, port, backlog=1024))
                the_page = page(args, port)
                servers.append(await asyncio.start_server(
                    lambda r, w: front(r, w, the_page), "127.0.0.1", port, backlog=1024))
                break
            except OSError:
                for s in servers:
                    s.close()
                if args.port:
                    raise
                port = 0
        print("listening %d" % port, flush=True)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        try:
            await asyncio.wait_for(stop.wait(), args.lifetime)
        except asyncio.TimeoutError:
            pass
        for s in servers:
            s.close()

    asyncio.run(run())
    return 0


if __name__ == "__main__":
    sys.exit(main())

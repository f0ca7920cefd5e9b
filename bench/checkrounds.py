#!/usr/bin/env python3
"""The rounds of the external checks on the slow-host page, as a model.

    bench/checkrounds.py [LINKS=200] [HOSTS=40]

Every check takes the same time, so the checks go in rounds; this prints how
many start in each round for a few in-flight and per-host limits, for the
queue as it picks now (the waiting check with the lowest place first; the
links come sorted by URL text, so each host's links sit side by side) and for
a queue that picks the host with the most checks left first. Measured with
bench/slowhosts.py's /stats (starts_per_100ms), --connections 64
--host-connections 2 gives 64, 64, 48, 16, 8: the model's first column.
"""
import sys


def rounds(links, hosts, in_flight, per_host, most_left_first):
    per = [links // hosts + (1 if h < links % hosts else 0) for h in range(hosts)]
    first = [sum(per[:h]) for h in range(hosts)]  # place of each host's first link
    started = [0] * hosts
    out = []
    while any(started[h] < per[h] for h in range(hosts)):
        running = [0] * hosts
        n = 0
        while n < in_flight:
            ready = [h for h in range(hosts) if started[h] < per[h] and running[h] < per_host]
            if not ready:
                break
            if most_left_first:
                h = min(ready, key=lambda h: (started[h] - per[h], first[h] + started[h]))
            else:
                h = min(ready, key=lambda h: first[h] + started[h])
            started[h] += 1
            running[h] += 1
            n += 1
        out.append(n)
    return out


def main():
    links = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    hosts = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    print("%-28s %-34s %s" % ("in flight, per host", "by place (now)", "most left first"))
    for in_flight, per_host in ((8, 1), (16, 8), (40, 1), (64, 2), (64, 8), (32, 2), (16, 2)):
        a = rounds(links, hosts, in_flight, per_host, False)
        b = rounds(links, hosts, in_flight, per_host, True)
        print("%-28s %-34s %s" % ("%d, %d" % (in_flight, per_host),
                                  "%d rounds %s" % (len(a), a if len(a) < 9 else ""),
                                  "%d rounds %s" % (len(b), b if len(b) < 9 else "")))


if __name__ == "__main__":
    main()

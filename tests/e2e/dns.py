#!/usr/bin/env python3
"""A name server for the end-to-end tests: every name is 127.0.0.1.

    dns.py PORT

Answers each A query on 127.0.0.1:PORT (UDP) with 127.0.0.1, any other type with no records, and
logs the name asked and the process that asked (by=, as origin.py finds it) on stderr, one line a
query. The private network's exit resolves through it, so
requests can name sites (a.example.com, example.org) and still reach the loopback origin.
"""
import socket
import struct
import sys

from origin import owner_of


def answer(query, asker):
    if len(query) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", query[:6])
    if flags & 0x8000 or qdcount != 1:
        return None
    labels, pos = [], 12
    while pos < len(query) and query[pos] != 0:
        length = query[pos]
        if length & 0xC0 or pos + 1 + length > len(query):
            return None
        labels.append(query[pos + 1:pos + 1 + length].decode("ascii", "replace"))
        pos += 1 + length
    if pos + 5 > len(query):
        return None
    qtype, qclass = struct.unpack("!HH", query[pos + 1:pos + 5])
    question = query[12:pos + 5]
    print(f"query {'.'.join(labels)} type {qtype} by={asker}", file=sys.stderr, flush=True)
    found = qtype == 1 and qclass == 1
    head = struct.pack("!HHHHHH", ident, 0x8180, 1, 1 if found else 0, 0, 0)
    record = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton("127.0.0.1") if found else b""
    return head + question + record


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", int(sys.argv[1])))
    while True:
        query, peer = server.recvfrom(512)
        reply = answer(query, owner_of(peer[1], ("/proc/net/udp", "/proc/net/udp6")))
        if reply:
            server.sendto(reply, peer)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A STUN server's port for the end-to-end tests that answers nothing and logs everything.

    stun.py PORT [ADDRESS...]

Listens on PORT (UDP) of each address (127.0.0.1 unless given) and logs one line a datagram on
stderr, with its sender, its receiver and its size: a browser that gathers WebRTC candidates against
it shows up here.
"""
import selectors
import socket
import sys


def main():
    port = int(sys.argv[1])
    selector = selectors.DefaultSelector()
    for address in sys.argv[2:] or ["127.0.0.1"]:
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind((address, port))
        selector.register(server, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            data, peer = key.fileobj.recvfrom(2048)
            address = key.fileobj.getsockname()[0]
            print(f"datagram from {peer[0]}:{peer[1]} to {address} {len(data)} bytes", file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A web server for the end-to-end tests that says who connected to it.

    origin.py PORT DIR [CERT KEY]

Serves DIR on 127.0.0.1:PORT (over TLS with the certificate chain and key when given) and logs one line a request on stderr:
    127.0.0.1:43512 by=tor-net "GET /page.html HTTP/1.1" 200
"by" names the process that holds the client's end of the connection, found through /proc; on a
private loopback network every peer is 127.0.0.1, and this is how a request that came out of Tor's
exit (by=tor-net) is told from one made directly.
"""
import functools
import http.server
import os
import ssl
import sys


def socket_inode(port, tables=("/proc/net/tcp", "/proc/net/tcp6")):
    for table in tables:
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return fields[9]
        except OSError:
            pass
    return None


def owner_of(port, tables=("/proc/net/tcp", "/proc/net/tcp6")):
    """The name of the process that holds the local socket on port (TCP unless other tables)."""
    inode = socket_inode(port, tables)
    if inode is None:
        return "?"
    target = f"socket:[{inode}]"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                    with open(f"/proc/{pid}/comm") as comm:
                        return comm.read().strip()
        except OSError:
            continue
    return "?"


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        self.owner = owner_of(self.client_address[1])
        super().do_GET()

    def log_request(self, code="-", size="-"):
        host, port = self.client_address[:2]
        sys.stderr.write(f'{host}:{port} by={getattr(self, "owner", "?")} "{self.requestline}" {code}\n')
        sys.stderr.flush()


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    if len(sys.argv) == 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

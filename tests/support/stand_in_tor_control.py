# Stands in for Tor's control socket in tests that run a stand-in tor: opens the socket and writes
# the cookie named in the private torrc lines (tor.private), answers SAFECOOKIE as Tor does, records
# each command in tor.control, sends whatever the test writes to tor.events, and exits when the
# controller that took ownership closes the connection, as Tor does.
import hashlib
import hmac
import os
import re
import select
import socket
import sys

folder = sys.argv[1]
private = open(os.path.join(folder, "tor.private")).read()
socket_path = re.search(r'^ControlPort unix:"(.*)"$', private, re.M).group(1)
cookie_path = re.search(r'^CookieAuthFile "(.*)"$', private, re.M).group(1)
cookie = os.urandom(32)
with open(os.open(cookie_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
    f.write(cookie)

server = socket.socket(socket.AF_UNIX)
server.bind(socket_path)
server.listen()
conn, _ = server.accept()
events = os.path.join(folder, "tor.events")
server_nonce = os.urandom(32)
client_nonce = b""
owned = False
buffer = b""


def send(text):
    conn.sendall(text.encode() + b"\r\n")


while True:
    readable, _, _ = select.select([conn], [], [], 0.05)
    if os.path.exists(events):
        os.rename(events, events + ".sent")
        conn.sendall(open(events + ".sent", "rb").read())
    if not readable:
        continue
    data = conn.recv(4096)
    if not data:
        sys.exit(0 if owned else 1)
    buffer += data
    while b"\r\n" in buffer:
        line, buffer = buffer.split(b"\r\n", 1)
        words = line.decode().split(" ")
        with open(os.path.join(folder, "tor.control"), "a") as log:
            log.write(line.decode() + "\n")
        if words[0] == "PROTOCOLINFO":
            send('250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE="%s"\r\n'
                 '250-VERSION Tor="0.4.7.13"\r\n250 OK' % cookie_path)
        elif words[0] == "AUTHCHALLENGE":
            client_nonce = bytes.fromhex(words[2])
            key = b"Tor safe cookie authentication server-to-controller hash"
            server_hash = hmac.new(key, cookie + client_nonce + server_nonce, hashlib.sha256)
            send("250 AUTHCHALLENGE SERVERHASH=%s SERVERNONCE=%s" % (server_hash.hexdigest(), server_nonce.hex()))
        elif words[0] == "AUTHENTICATE":
            key = b"Tor safe cookie authentication controller-to-server hash"
            expected = hmac.new(key, cookie + client_nonce + server_nonce, hashlib.sha256).hexdigest()
            if words[1].lower() != expected:
                send("515 Authentication failed")
                sys.exit(1)
            send("250 OK")
        elif words[0] == "GETINFO":
            send("250-version=0.4.7.13\r\n250 OK")
        else:
            owned = owned or words[0] == "TAKEOWNERSHIP"
            send("250 OK")

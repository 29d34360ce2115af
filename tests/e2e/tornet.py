#!/usr/bin/env python3
"""A private Tor network on 127.0.0.1 for end-to-end tests and the demo.

    tornet.py run DIR [--base-port N] [--exits N]

Creates three directory authorities, one exit relay (or N of them: a test that needs sites to
leave through different exits pays for a second tor) and one unpublished bridge under DIR, starts
them, waits until the authorities publish a consensus that lists every relay with each exit flagged
Exit, then writes DIR/client-torrc (the lines a client needs to use this network),
DIR/bridge-line (the bridge's obfs4 line, as a bridge distribution site gives it) and DIR/ready,
and stays up until it gets SIGTERM or SIGINT, when it ends every tor it started, by PID, and waits
for them.

Every tor runs under the executable name "tor-net" (a link to Debian's tor), and the bridge's
server transport under "obfs4-net" (a link to obfs4proxy), so that ending processes named "tor"
or "obfs4proxy" never meets the network. The exit resolves names only through 127.0.0.1.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.request

TOR = "/usr/bin/tor"
OBFS4PROXY = "/usr/bin/obfs4proxy"
CONSENSUS_TIMEOUT = 150  # seconds; the first vote comes after one 20 s voting interval
AUTHORITIES = 3

COMMON = """TestingTorNetwork 1
DataDirectory {dir}
RunAsDaemon 0
ShutdownWaitLength 0
Log notice file {dir}/notice.log
SafeLogging 0
Address 127.0.0.1
ContactInfo tornet@127.0.0.1
AssumeReachable 1
SocksPort 0
ControlPort 0
Nickname {nick}
ORPort 127.0.0.1:{orport}
TestingV3AuthInitialVotingInterval 20
TestingV3AuthInitialVoteDelay 4
TestingV3AuthInitialDistDelay 4
V3AuthVotingInterval 20
V3AuthVoteDelay 4
V3AuthDistDelay 4
TestingDirAuthVoteExit *
TestingDirAuthVoteGuard *
TestingDirAuthVoteHSDir *
TestingMinExitFlagThreshold 0
"""

AUTHORITY = """DirPort 127.0.0.1:{dirport}
AuthoritativeDirectory 1
V3AuthoritativeDirectory 1
V3BandwidthsFile {bwfile}
AuthDirVoteStableGuaranteeMinUptime 0
AuthDirVoteStableGuaranteeMTBF 0
ExitPolicy reject *:*
"""

# A client should pick either exit as often as the other. So the exits are measured alike, as
# bandwidth authorities would measure relays of equal capacity (Tor takes no measurement of an
# authority: those keep what they observe of themselves); left to their own observations, the exit
# that carried a test's first download weighs thousands of times more in the next consensus, and
# the other, the slowest relay, loses the Fast flag. And every relay is Stable from the start: a
# relay's uptime against the others' would leave one exit without the flag, and the linked
# (conflux) circuits most streams take need it.
MEASURED_KBPS = 1000

EXIT = """ExitRelay 1
RefuseUnknownExits 0
DirCache 0
ExitPolicyRejectPrivate 0
ExitPolicy accept 127.0.0.0/8:*
ExitPolicy accept *:*
ServerDNSResolvConfFile {dir}/resolv.conf
ServerDNSAllowBrokenConfig 1
ServerDNSDetectHijacking 0
ServerDNSTestAddresses
"""


BRIDGE = """BridgeRelay 1
BridgeDistribution none
PublishServerDescriptor 0
ExitPolicy reject *:*
ExtORPort auto
ServerTransportPlugin obfs4 exec {transport}
ServerTransportListenAddr obfs4 127.0.0.1:{ptport}
"""


def log(message):
    print(f"tornet: {message}", file=sys.stderr, flush=True)


def tor_binary(root):
    link = os.path.join(root, "tor-net")
    if not os.path.islink(link):
        os.symlink(TOR, link)
    return link


def transport_binary(root):
    link = os.path.join(root, "obfs4-net")
    if not os.path.islink(link):
        os.symlink(OBFS4PROXY, link)
    return link


def bridge_line(node):
    """The obfs4 line of the bridge, from the line obfs4proxy writes with placeholders."""
    path = os.path.join(node["dir"], "pt_state", "obfs4_bridgeline.txt")
    try:
        with open(path) as f:
            cert = re.search(r"^Bridge obfs4 .* (cert=\S+ iat-mode=\d)$", f.read(), re.M)
    except OSError:
        return None
    if not cert:
        return None
    return f"obfs4 127.0.0.1:{node['ptport']} {node['fingerprint']} {cert.group(1)}\n"


def make_authority_keys(node_dir, dirport):
    keys = os.path.join(node_dir, "keys")
    os.makedirs(keys, mode=0o700, exist_ok=True)
    subprocess.run(
        ["tor-gencert", "--create-identity-key", "-m", "12", "-a", f"127.0.0.1:{dirport}",
         "-i", f"{keys}/authority_identity_key", "-s", f"{keys}/authority_signing_key",
         "-c", f"{keys}/authority_certificate", "--passphrase-fd", "0"],
        input=b"\n", check=True, capture_output=True, cwd=node_dir)
    with open(f"{keys}/authority_certificate") as cert:
        return re.search(r"^fingerprint ([0-9A-F]{40})$", cert.read(), re.M).group(1)


def relay_fingerprint(tor, node):
    # The relay's identity key is made by this first run; the network's own settings cannot be
    # used for it yet, as they need every authority's fingerprint.
    torrc = os.path.join(node["dir"], "torrc-keys")
    write(torrc, f"DataDirectory {node['dir']}\nORPort 127.0.0.1:{node['orport']}\nAddress 127.0.0.1\n"
                 f"Nickname {node['nick']}\nSocksPort 0\nLog err stderr\n")
    out = subprocess.run([tor, "--list-fingerprint", "-f", torrc],
                         check=True, capture_output=True, text=True).stdout
    return re.search(r"([0-9A-F]{4}(?: [0-9A-F]{4}){9})\s*$", out.strip()).group(1).replace(" ", "")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def write_bandwidth_file(path, fingerprints):
    """The measurements in the bandwidth file format (version 1.0.0) the authorities read at each
    vote: a timestamp, then one line per relay. Written aside and renamed, never read half-written."""
    lines = [f"{int(time.time())}\n"] + [f"node_id=${fp} bw={MEASURED_KBPS}\n" for fp in fingerprints]
    write(path + ".new", "".join(lines))
    os.replace(path + ".new", path)


def consensus(dirport):
    url = f"http://127.0.0.1:{dirport}/tor/status-vote/current/consensus"
    try:
        with urllib.request.urlopen(url, timeout=3) as reply:
            return reply.read().decode("utf-8", "replace")
    except Exception:
        return ""


def network_ready(text, relays, exit_nicks):
    names = re.findall(r"^r (\S+) ", text, re.M)
    if len(names) < relays or any(nick not in names for nick in exit_nicks):
        return False
    for nick in exit_nicks:
        block = text.split(f"\nr {nick} ", 1)[1]
        flags = re.search(r"^s (.*)$", block, re.M)
        if not flags or "Exit" not in flags.group(1).split():
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["run"])
    parser.add_argument("dir")
    parser.add_argument("--base-port", type=int, default=5100)
    parser.add_argument("--exits", type=int, default=1, choices=range(1, 6))
    args = parser.parse_args()

    root = os.path.abspath(args.dir)
    os.makedirs(root, exist_ok=True)
    tor = tor_binary(root)
    base = args.base_port
    children = []

    def stop(*_):
        for child in children:
            if child.poll() is None:
                child.terminate()
        deadline = time.monotonic() + 10
        for child in children:
            try:
                child.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    nodes = []
    for i in range(AUTHORITIES):
        nick = f"auth{i + 1}"
        node_dir = os.path.join(root, nick)
        os.makedirs(node_dir, mode=0o700, exist_ok=True)
        nodes.append(dict(nick=nick, dir=node_dir, orport=base + 2 * i, dirport=base + 2 * i + 1,
                          v3ident=make_authority_keys(node_dir, base + 2 * i + 1)))
    exits = []
    for i in range(args.exits):
        nick = f"exit{i + 1}"
        exit_dir = os.path.join(root, nick)
        os.makedirs(exit_dir, mode=0o700, exist_ok=True)
        write(os.path.join(exit_dir, "resolv.conf"), "nameserver 127.0.0.1\n")
        # exit1 on base + 10, the bridge on + 12 and + 13, further exits from + 14.
        exits.append(dict(nick=nick, dir=exit_dir, orport=base + 10 if i == 0 else base + 12 + 2 * i))
    bridge_dir = os.path.join(root, "bridge1")
    os.makedirs(bridge_dir, mode=0o700, exist_ok=True)
    bridge = dict(nick="bridge1", dir=bridge_dir, orport=base + 12, ptport=base + 13,
                  transport=transport_binary(root))

    for node in nodes + exits + [bridge]:
        node["fingerprint"] = relay_fingerprint(tor, node)
    bwfile = os.path.join(root, "bandwidths")
    write_bandwidth_file(bwfile, [n["fingerprint"] for n in nodes + exits])
    authority_lines = "".join(
        f"DirAuthority {n['nick']} orport={n['orport']} no-v2 v3ident={n['v3ident']} "
        f"127.0.0.1:{n['dirport']} {n['fingerprint']}\n" for n in nodes)

    for node in nodes + exits + [bridge]:
        torrc = os.path.join(node["dir"], "torrc")
        if "dirport" in node:
            role = AUTHORITY.format(bwfile=bwfile, **node)
        elif "ptport" in node:
            role = BRIDGE.format(**node)
        else:
            role = EXIT.format(**node)
        write(torrc, COMMON.format(**node) + role + authority_lines)
        children.append(subprocess.Popen([tor, "-f", torrc, "--quiet"], cwd=node["dir"],
                                         stdin=subprocess.DEVNULL))
    write(os.path.join(root, "pids.json"), json.dumps([c.pid for c in children]))

    started = time.monotonic()
    relays = len(nodes) + len(exits)
    while not network_ready(consensus(nodes[0]["dirport"]), relays, [e["nick"] for e in exits]):
        if time.monotonic() - started > CONSENSUS_TIMEOUT:
            log(f"no consensus listing all {relays} relays after {CONSENSUS_TIMEOUT} s")
            stop()
        for child in children:
            if child.poll() is not None:
                log(f"a tor of the network ended early (exit {child.returncode}); see {root}/*/notice.log")
                stop()
        time.sleep(1)
    log(f"consensus ready after {time.monotonic() - started:.1f} s")
    line = None
    while not line:
        if time.monotonic() - started > CONSENSUS_TIMEOUT:
            log(f"the bridge wrote no obfs4 line; see {bridge['dir']}/notice.log")
            stop()
        line = bridge_line(bridge)
        time.sleep(0.5)
    write(os.path.join(root, "bridge-line"), line)

    write(os.path.join(root, "client-torrc"),
          "TestingTorNetwork 1\nGeoIPExcludeUnknown 0\n" + authority_lines)
    write(os.path.join(root, "ready"), "")
    while True:
        signal.pause()


if __name__ == "__main__":
    main()

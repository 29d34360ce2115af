# testbed.bash: what bench/proxy-compare and bench/proxy-profile share, sourced by both. Each run
# happens inside a private network namespace (unshare -n) with the SOCKS server on $SOCKS and
# Brknhttp on $PEER, all on 127.0.0.1. Functions that start a daemon append its pid to the
# caller's global array `pids`.

ORIGIN=8080 SLOW_ORIGIN=8081 SOCKS=9050 PEER=6006

# The option text the application gives Brknhttp, item for item.
BRKNHTTP_OPTIONS=(-- 'proxyAddress="127.0.0.1"' proxyPort=6006 allowedClients=127.0.0.1 allowedPorts=1-65535
  'proxyName="localhost"' cacheIsShared=false 'socksParentProxy="localhost:9050"' socksProxyType=socks5
  chunkHighMark=33554432 'diskCacheRoot=""' 'localDocumentRoot=""' disableLocalInterface=true
  disableConfiguration=true censoredHeaders=from,accept-language,x-pad,link censorReferer=maybe
  maxConnectionAge=5m maxConnectionRequests=120 serverMaxSlots=8 serverSlots=2 tunnelAllowedPorts=1-65535)
# The application appends socksIsolation=site, but dante and microsocks take no user names of
# Brknhttp's choosing (Tor takes any): through them Brknhttp runs without isolation.
# bench/socks-isolation measures what isolation costs.
BRKNHTTP_OPTIONS_NO_ISOLATION=("${BRKNHTTP_OPTIONS[@]}" socksIsolation=none)

# Loopback up, room for many short connections and descriptors.
testbed_network() {
  ip link set lo up || die "cannot bring lo up"
  sysctl -q -w net.ipv4.tcp_max_tw_buckets=4096 "net.ipv4.ip_local_port_range=20000 65535" >/dev/null
  ulimit -n 16384
}

# start_socks IMPL DIR: microsocks or dante on 127.0.0.1:$SOCKS, connecting only to loopback.
# Brknhttp talks only to a SOCKS port of its own user: dante keeps the runner's uid (it would
# otherwise open its listening socket as nobody).
start_socks() {
  local impl=$1 dir=$2
  case $impl in
    microsocks) microsocks -i 127.0.0.1 -p $SOCKS -b 127.0.0.1 >"$dir/socks.log" 2>&1 & pids+=($!) ;;
    dante)
      cat >"$dir/danted.conf" <<DANTE
logoutput: $dir/danted-log.txt
internal: 127.0.0.1 port = $SOCKS
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: root
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }
socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }
DANTE
      danted -f "$dir/danted.conf" >"$dir/socks.log" 2>&1 & pids+=($!) ;;
    *) die "unknown SOCKS server $impl" ;;
  esac
}

# wait_port PORT [SECONDS]: true once something listens on it (waits at most 10 s, or SECONDS).
wait_port() {
  local i
  for ((i = 0; i < ${2:-10} * 10; i++)); do
    [[ -n $(ss -Htln "sport = :$1" 2>/dev/null) ]] && return 0
    sleep 0.1
  done
  return 1
}

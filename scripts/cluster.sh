#!/usr/bin/env bash
# A GlusterFS cluster on this machine, for tests of nodes that share one directory over a
# network filesystem: one server (glusterd and three replicated bricks) and three client
# "machines", each a FUSE mount whose client process lives in a network namespace of its own,
# so that one of them can be cut off the network while the others go on.
#
#   scripts/cluster.sh up [--default-caching] [--mounts N]   stand it up, print the mounts
#   scripts/cluster.sh status          one line per part; exit 1 when the cluster is not up
#   scripts/cluster.sh down            take everything away again (nothing up is fine)
#   scripts/cluster.sh kill-brick N    SIGKILL brick N's glusterfsd, as a crash would
#   scripts/cluster.sh start-brick     start the bricks that are down again
#   scripts/cluster.sh heal            start-brick, then wait until the replicas agree
#   scripts/cluster.sh cut N [SECONDS] cut client machine N off; with SECONDS, restore after
#   scripts/cluster.sh uncut N         put client machine N back on the network
#
# Every verb takes --state DIR (or GORVIK_CLUSTER_STATE), default /run/gorvik-cluster; all
# the cluster keeps, logs included, lives under it. Exit 2, with one line saying why, when
# this machine cannot run it (not root, no FUSE, packages missing, no network namespaces).
#
# Layout. The server runs in namespace gvk-srv, on bridge gvkbr at 10.203.0.1/24; client
# machine N is namespace gvk-cN, 10.203.0.(10+N), its veth's far end (gvkcNh) on the bridge.
# No 10.203 address exists outside these namespaces. A client's FUSE process is started with
# nsenter --net only, so its mount is in this machine's own mount namespace and every process
# here uses it; glusterd, by contrast, runs under `ip netns exec` (a mount namespace of its
# own) with /var/log/glusterfs and /var/run/gluster bound to directories of the state dir,
# since the bricks and the self-heal daemon log and keep sockets there whatever one asks.
#
# Caching. By default the mounts are made as right as GlusterFS allows for several clients
# on one file (locks, read after another client's write):
#   client: --entry-timeout=0 --attribute-timeout=0   the kernel asks for every lookup and
#             --negative-timeout=0                    stat (a name another client made or
#                                                     removed, a size it grew, shows at once)
#           --direct-io-mode=enable                   no page cache: a file kept open still
#                                                     reads what another client wrote since
#   volume: performance.write-behind off              a write is on the bricks when write()
#           performance.flush-behind off              returns, and close() waits for it
#           performance.strict-o-direct on            O_DIRECT is not cached on the way
#           performance.quick-read off                no small-file content cached at lookup
#           performance.io-cache off                  no content cache
#           performance.read-ahead off                no read ahead of a size gone stale
#           performance.readdir-ahead off             no listing kept from before a change
#           performance.parallel-readdir off
#           performance.stat-prefetch off             no md-cache: stat and xattrs fresh
#           performance.open-behind off               open() reaches the bricks (and so do
#                                                     the locks taken on it)
#           performance.nl-cache off                  no cache of names that were absent
#           cluster.consistent-metadata on            size and times from the brick that is
#                                                     read from, not whichever answers first
# POSIX locks (features/locks on each brick) are always on in GlusterFS and are kept in
# every replica. --default-caching (or GORVIK_CLUSTER_CACHING=default) keeps GlusterFS's own
# defaults instead, so as to meet what sysops meet on stock mounts: stale sizes, stale
# listings, ESTALE. In both, network.ping-timeout is GORVIK_CLUSTER_PING_TIMEOUT (10 s, not
# GlusterFS's 42) so that a cut longer than that ends in a disconnect within a test's time.
set -euo pipefail

VOL=gorvik
NS=gvk
NET=10.203.0
SERVER_IP=$NET.1
GLUSTERD_PORT=24007

state=${GORVIK_CLUSTER_STATE:-/run/gorvik-cluster}
caching=${GORVIK_CLUSTER_CACHING:-strict}
mounts=3
ping_timeout=${GORVIK_CLUSTER_PING_TIMEOUT:-10}

say() { printf 'cluster: %s\n' "$*"; }
cannot() { say "cannot run: $*" >&2; exit 2; }
fail() { say "$*" >&2; exit 1; }

usage() {
  sed -n '/^#   scripts/s/^#   //p' "$0" >&2
  exit 2
}

# --- Arguments ------------------------------------------------------------------------------
verb=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --state) [ $# -ge 2 ] || usage; state=$2; shift 2 ;;
    --state=*) state=${1#--state=}; shift ;;
    --default-caching) caching=default; shift ;;
    --mounts) [ $# -ge 2 ] || usage; mounts=$2; shift 2 ;;
    --mounts=*) mounts=${1#--mounts=}; shift ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) if [ -z "$verb" ]; then verb=$1; else args+=("$1"); fi; shift ;;
  esac
done
[ -n "$verb" ] || usage
case "$caching" in strict|default) ;; *) cannot "GORVIK_CLUSTER_CACHING is '$caching', not strict or default" ;; esac
[[ "$mounts" =~ ^[1-9]$ ]] || cannot "--mounts takes 1 to 9, not '$mounts'"
[[ "$ping_timeout" =~ ^[0-9]+$ ]] || cannot "GORVIK_CLUSTER_PING_TIMEOUT is '$ping_timeout', not a number of seconds"
# The state dir's path appears in status lines split at spaces, and in GlusterFS's brick names.
[[ "$state" =~ ^/[A-Za-z0-9._/-]+$ ]] || cannot "the state dir must be an absolute path of letters, digits and ._-/ ('$state')"
state=${state%/}

# --- What this machine must have --------------------------------------------------------------
preflight() {
  [ "$(id -u)" -eq 0 ] || cannot "not root (mounts, namespaces and glusterd need root)"
  local missing=() cmd pkg
  for cmd in glusterd:glusterfs-server glusterfsd:glusterfs-server gluster:glusterfs-server \
             glusterfs:glusterfs-client ip:iproute2 nsenter:util-linux mountpoint:util-linux; do
    command -v "${cmd%%:*}" >/dev/null 2>&1 || missing+=("${cmd#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    cannot "packages missing: $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')(scripts/install-deps.sh installs them)"
  fi
  [ -c /dev/fuse ] || cannot "no /dev/fuse (modprobe fuse, or a container given the device)"
}

in_ns() { [ -e "/run/netns/$1" ]; }

# Runs a command where glusterd runs: its network namespace, its log and socket dirs.
server() {
  ip netns exec "$NS-srv" sh -c 'mount --bind "$0/varlog" /var/log/glusterfs &&
    mount --bind "$0/varrun" /var/run/gluster && exec "$@"' "$state" "$@"
}
gl() { server gluster --mode=script --glusterd-sock="$state/glusterd.socket" "$@"; }

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
pid_in() { [ -s "$1" ] && cat "$1" || true; }
glusterd_pid() { pid_in "$state/glusterd.pid"; }
brick_pidfile() { compgen -G "$state/run/vols/$VOL/*-bricks-b$1.pid" | head -n1 || true; }
brick_pid() { local f; f=$(brick_pidfile "$1"); [ -n "$f" ] && pid_in "$f" || true; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1 start=$SECONDS
  shift
  until "$@" >/dev/null 2>&1; do
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.2
  done
}

bricks_online() {
  local n pid
  for n in 1 2 3; do
    pid=$(brick_pid "$n")
    alive "$pid" || return 1
  done
  # glusterd knows a brick is up only once the brick has signed in; clients ask it the port.
  [ "$(gl volume status "$VOL" --xml |
    awk '/<node>/ { b = 0 } /<path>\// { b = 1 } /<status>1<\/status>/ && b { n++ } END { print n + 0 }')" -eq 3 ]
}

mount_alive() {
  local m=$1
  mountpoint -q "$m" && timeout 3 stat -t "$m" >/dev/null 2>&1
}

up_failed() {
  [ "$1" -ne 0 ] && [ -z "${GORVIK_CLUSTER_KEEP:-}" ] || return 0
  say "up failed; taking down what it made" >&2
  down >/dev/null 2>&1 || true
}

# --- up ----------------------------------------------------------------------------------
up() {
  preflight
  [ ! -e "$state/config" ] || fail "already up under $state ('$0 down' first)"
  in_ns "$NS-srv" && fail "namespace $NS-srv exists: another cluster is up ('$0 down' first)"
  local start=$SECONDS n
  mkdir -p "$state"/{glusterd,run,log,varlog,varrun,bricks}
  printf 'caching %s\nmounts %s\n' "$caching" "$mounts" >"$state/config"
  trap 'up_failed $?' EXIT

  # The wires: a bridge in the server's namespace, one veth from it to each client machine.
  ip netns add "$NS-srv" || cannot "network namespaces unavailable (ip netns add failed)"
  ip -n "$NS-srv" link set lo up
  ip -n "$NS-srv" link add gvkbr type bridge
  ip -n "$NS-srv" addr add "$SERVER_IP/24" dev gvkbr
  ip -n "$NS-srv" link set gvkbr up
  for n in $(seq 1 "$mounts"); do
    ip netns add "$NS-c$n"
    ip -n "$NS-c$n" link set lo up
    ip link add "gvkc${n}h" netns "$NS-srv" type veth peer name eth0 netns "$NS-c$n"
    ip -n "$NS-srv" link set "gvkc${n}h" master gvkbr up
    ip -n "$NS-c$n" addr add "$NET.$((10 + n))/24" dev eth0
    ip -n "$NS-c$n" link set eth0 up
  done

  # glusterd keeps its whole state (peers, volumes, pid files) in the state dir.
  cp -r /var/lib/glusterd/groups /var/lib/glusterd/hooks "$state/glusterd/" 2>/dev/null || true
  cat >"$state/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $state/glusterd
    option run-directory $state/run
    option glusterd-sockfile $state/glusterd.socket
    option transport-type socket
    option transport.socket.listen-port $GLUSTERD_PORT
    option transport.socket.keepalive-time 10
    option transport.socket.keepalive-interval 2
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  server glusterd -f "$state/glusterd.vol" -p "$state/glusterd.pid" -l "$state/log/glusterd.log"
  wait_for 30 gl volume list || fail "glusterd did not answer (see $state/log/glusterd.log)"

  # Three bricks on one server: GlusterFS wants 'force' for that and for the root filesystem.
  gl volume create "$VOL" replica 3 \
    "$SERVER_IP:$state/bricks/b1" "$SERVER_IP:$state/bricks/b2" "$SERVER_IP:$state/bricks/b3" force >/dev/null
  local options=(network.ping-timeout "$ping_timeout")
  if [ "$caching" = strict ]; then
    options+=(performance.write-behind off performance.flush-behind off
              performance.strict-o-direct on performance.quick-read off performance.io-cache off
              performance.read-ahead off performance.readdir-ahead off
              performance.parallel-readdir off performance.stat-prefetch off
              performance.open-behind off performance.nl-cache off
              cluster.consistent-metadata on)
  fi
  while [ ${#options[@]} -gt 0 ]; do
    gl volume set "$VOL" "${options[0]}" "${options[1]}" >/dev/null
    options=("${options[@]:2}")
  done
  gl volume start "$VOL" >/dev/null
  wait_for 30 bricks_online || fail "the bricks did not come up (see $state/varlog/bricks)"

  local client=(--volfile-server="$SERVER_IP" --volfile-id="$VOL")
  [ "$caching" = default ] ||
    client+=(--entry-timeout=0 --attribute-timeout=0 --negative-timeout=0 --direct-io-mode=enable)
  for n in $(seq 1 "$mounts"); do
    mkdir -p "$state/m$n"
    nsenter --net="/run/netns/$NS-c$n" glusterfs "${client[@]}" \
      --log-file="$state/log/mount-$n.log" --pid-file="$state/mount-$n.pid" "$state/m$n"
  done
  for n in $(seq 1 "$mounts"); do
    wait_for 30 mount_alive "$state/m$n" || fail "mount $n did not come up (see $state/log/mount-$n.log)"
  done
  trap - EXIT
  chmod 1777 "$state"/m*  # the volume's root, as the nodes under test see it
  say "up in $((SECONDS - start)) s, caching $caching, $mounts client machines on network namespaces"
  for n in $(seq 1 "$mounts"); do echo "mount $n $state/m$n"; done
}

# --- status ------------------------------------------------------------------------------
config() { awk -v k="$1" '$1 == k { print $2 }' "$state/config" 2>/dev/null; }

status() {
  [ -e "$state/config" ] || { echo "cluster down"; return 1; }
  local ok=0 pid n m how
  pid=$(glusterd_pid)
  if alive "$pid"; then echo "glusterd $pid alive"; else echo "glusterd - dead"; ok=1; fi
  echo "caching $(config caching)"
  for n in 1 2 3; do
    pid=$(brick_pid "$n")
    if alive "$pid"; then how=alive; else how=dead; fi
    echo "brick $n $state/bricks/b$n $how"
  done
  for n in $(seq 1 "$(config mounts)"); do
    m=$state/m$n
    if [ -e "$state/cut-$n" ]; then how=cut
    elif mount_alive "$m"; then how=alive
    else how=dead; ok=1
    fi
    echo "mount $n $m $how"
  done
  [ $ok -eq 0 ] && echo "cluster up" || echo "cluster broken"
  return $ok
}

# --- down --------------------------------------------------------------------------------
# Kills the processes in one network namespace: all of them are this cluster's.
ns_empty() { [ -z "$(ip netns pids "$1")" ]; }

kill_ns() {
  local ns=$1
  in_ns "$ns" || return 0
  ns_empty "$ns" && return 0
  kill -TERM $(ip netns pids "$ns") 2>/dev/null || true
  wait_for 10 ns_empty "$ns" && return 0
  kill -KILL $(ip netns pids "$ns") 2>/dev/null || true
  wait_for 10 ns_empty "$ns" || say "processes left in $ns: $(ip netns pids "$ns" | tr '\n' ' ')" >&2
}

down() {
  [ "$(id -u)" -eq 0 ] || cannot "not root"
  local start=$SECONDS ns m n
  # A cut client would hang its unmount: put every machine back on the wire first.
  for n in $(seq 1 9); do
    in_ns "$NS-srv" && ip -n "$NS-srv" link set "gvkc${n}h" up 2>/dev/null || true
  done
  # Every glusterfs mount under the state dir, deepest first.
  awk -v s="$state/" 'index($2, s) == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for n in $(seq 1 9); do kill_ns "$NS-c$n"; done
  if in_ns "$NS-srv" && alive "$(glusterd_pid)"; then
    timeout 30 gl volume stop "$VOL" force >/dev/null 2>&1 || true
  fi
  kill_ns "$NS-srv"
  for ns in "$NS-srv" $(seq -f "$NS-c%g" 1 9); do
    in_ns "$ns" && ip netns del "$ns"
  done
  rm -rf "$state"
  say "down in $((SECONDS - start)) s"
}

# --- Faults ------------------------------------------------------------------------------
need_up() { [ -e "$state/config" ] || fail "not up under $state"; }
need_n() {
  [[ "${1:-}" =~ ^[1-9]$ ]] && [ "$1" -le "$2" ] || fail "$verb takes a number from 1 to $2, not '${1:-}'"
}

kill_brick() {
  need_up; need_n "${1:-}" 3
  local pid; pid=$(brick_pid "$1")
  alive "$pid" || fail "brick $1 is not running"
  kill -KILL "$pid"
  wait_for 10 sh -c "! kill -0 $pid" || fail "brick $1 (pid $pid) outlived SIGKILL"
  echo "brick $1 killed (pid $pid)"
}

start_brick() {
  need_up
  gl volume start "$VOL" force >/dev/null
  wait_for 30 bricks_online || fail "the bricks did not come back"
  local n; for n in 1 2 3; do echo "brick $n $(brick_pid "$n") alive"; done
}

pending_heals() {
  local i="$state/bricks/b*/.glusterfs/indices"
  { find $i/xattrop $i/dirty -maxdepth 1 -type f -regextype posix-extended \
      -regex '.*/[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}' 2>/dev/null
    find $i/entry-changes -mindepth 2 2>/dev/null; } | wc -l
}

heal() {
  start_brick
  gl volume heal "$VOL" >/dev/null 2>&1 || true  # refused while the self-heal daemon reconnects
  local start=$SECONDS
  # What 'heal info' lists, read off the bricks (its helper wants glusterd's socket at the
  # system's path): each brick's index of files it changed while another replica was away.
  until [ "$(pending_heals)" -eq 0 ]; do
    [ $((SECONDS - start)) -lt 60 ] || fail "not healed after 60 s: $(pending_heals) entries pending"
    sleep 0.5
  done
  echo "healed in $((SECONDS - start)) s"
}

cut() {
  need_up; need_n "${1:-}" "$(config mounts)"
  local secs=${2:-}
  [ -z "$secs" ] || [[ "$secs" =~ ^[0-9]+(\.[0-9]+)?$ ]] || fail "cut takes seconds, not '$secs'"
  ip -n "$NS-srv" link set "gvkc${1}h" down
  touch "$state/cut-$1"
  if [ -n "$secs" ]; then
    echo "mount $1 cut for $secs s"
    sleep "$secs"
    uncut "$1"
  else
    echo "mount $1 cut"
  fi
}

uncut() {
  need_up; need_n "${1:-}" "$(config mounts)"
  ip -n "$NS-srv" link set "gvkc${1}h" up
  rm -f "$state/cut-$1"
  echo "mount $1 back"
}

case "$verb" in
  up) up ;;
  down) down ;;
  status) status ;;
  kill-brick) kill_brick "${args[@]}" ;;
  start-brick) start_brick ;;
  heal) heal ;;
  cut) cut "${args[@]}" ;;
  uncut) uncut "${args[@]}" ;;
  *) usage ;;
esac

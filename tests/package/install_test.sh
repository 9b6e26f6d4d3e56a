#!/usr/bin/env bash
# The Debian package as a sysop meets it: installed with apt-get, its files in their places,
# vornhost on the path, the unit checked and its command lines run as the unit runs them (no
# systemd needed), a telnet caller answered, and after removal nothing of it left but the
# sysop's data. Only as root, and only where gorvik is not installed yet; the package is taken
# away again however the test ends.
set -uo pipefail
deb=$(realpath "$1")
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
# One machine has one package database: test runs of several build trees take turns.
exec 9>/run/gorvik-package-test.lock
flock -w 900 9 || fail "another run's package test held the machine's package database for 15 minutes"
dpkg -s gorvik >/dev/null 2>&1 && skip "gorvik is installed on this machine already; it is left alone"
[ -e /var/lib/gorvik ] && skip "/var/lib/gorvik is there already (a sysop's data); it is left alone"
[ -f "$deb" ] || fail "no package at $deb"

apt=(apt-get -o DPkg::Lock::Timeout=300 -y -qq)
scratch=$(mktemp -d)
serve_pid=""
cleanup() {
  if [ -n "$serve_pid" ]; then
    kill "$serve_pid" 2>/dev/null
    wait "$serve_pid" 2>/dev/null
  fi
  if dpkg -s gorvik >/dev/null 2>&1; then DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge gorvik >/dev/null 2>&1; fi
  rm -rf /var/lib/gorvik "$scratch"
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$deb" >"$scratch/apt.log" 2>&1 || fail "apt-get install: $(cat "$scratch/apt.log")"

# The files in their places.
files=(/usr/lib/gorvik/GORVIK.EXE /usr/lib/gorvik/GWCFG.EXE /usr/lib/gorvik/vornhost /usr/bin/vornhost
       /usr/lib/gorvik/web/index.html /usr/share/gorvik/web/caller.js /usr/share/gorvik/web/xterm.js
       /usr/share/doc/gorvik/GORVIK.DOC /usr/share/doc/gorvik/FILE_ID.DIZ /usr/share/doc/gorvik/3RDPARTY.TXT
       /usr/share/man/man1/vornhost.1.gz /usr/share/man/man1/GORVIK.EXE.1.gz /usr/share/man/man1/GWCFG.EXE.1.gz
       /usr/lib/systemd/system/gorvik.service)
for f in "${files[@]}"; do [ -e "$f" ] || fail "$f is not installed"; done
for p in GORVIK.EXE GWCFG.EXE vornhost; do [ -x "/usr/lib/gorvik/$p" ] || fail "$p cannot be run"; done
version=$(dpkg-deb -f "$deb" Version)
[ "$(vornhost --version)" = "vornhost (Gorviks World) $version beta" ] || fail "vornhost --version: $(vornhost --version)"
[ "$(/usr/lib/gorvik/GORVIK.EXE --version)" = "GORVIK.EXE (Gorviks World) $version beta" ] || fail "GORVIK.EXE --version"
# Each manual page holds its program's --help, the usage line first.
for p in vornhost GORVIK.EXE GWCFG.EXE; do
  usage=$("/usr/lib/gorvik/$p" --help | head -1 | sed 's/^usage: //; s/ .*//')
  zcat "/usr/share/man/man1/$p.1.gz" | grep -qi "^\.TH \"\?${p//./\\.}\"\? \"1\"" || fail "$p.1 is no manual page of $p"
  zcat "/usr/share/man/man1/$p.1.gz" | grep -q "usage: $usage" || fail "$p.1 lacks the usage of --help"
done
getent passwd gorvik >/dev/null || fail "no system user gorvik"
[ "$(stat -c %U /var/lib/gorvik)" = gorvik ] || fail "/var/lib/gorvik is not the service's"

# vornhost sample on the path, as a sysop types it.
vornhost sample "$scratch/vorn" >/dev/null || fail "vornhost sample"
[ -f "$scratch/vorn/NODE1.DAT" ] || fail "vornhost sample laid out no NODE1.DAT"

# The unit: checked by systemd-analyze where it is there, then its command lines run as the
# unit runs them: as its user, in its directory, with its environment (the port a free one).
unit=/usr/lib/systemd/system/gorvik.service
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" >"$scratch/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
  echo "unit verified by systemd-analyze"
else
  echo "systemd-analyze is not there: the unit is only run by hand"
fi
key() { sed -n "s/^$1=//p" "$unit"; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
env_args=(-i PATH=/usr/bin:/bin)
while read -r assignment; do env_args+=("$assignment"); done < <(key Environment)
env_args+=("GORVIK_PORT=$port")
as_unit() {
  exec setpriv --reuid="$(key User)" --regid="$(key Group)" --init-groups \
    env "${env_args[@]}" /bin/sh -c "cd '$(key WorkingDirectory)' && exec $1"
}
(as_unit "$(key ExecStartPre)") || fail "ExecStartPre"
[ -f /var/lib/gorvik/vorn/NODE1.DAT ] || fail "the first start laid out no VORN directory"
command=$(key ExecStart | sed "s/\${GORVIK_PORT}/$port/")
as_unit "$command" >"$scratch/serve.log" 2>&1 &
serve_pid=$!

# A telnet caller: the player picker, a player, the main menu; then it hangs up.
python3 - "$port" <<'PY' || fail "the telnet caller: $(cat "$scratch/serve.log")"
import socket, sys, time
port = int(sys.argv[1])
deadline = time.time() + 20
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        break
    except OSError:
        if time.time() > deadline: sys.exit("no answer on the port")
        time.sleep(0.1)
seen = b""
def wait_for(text):
    global seen
    while text not in seen:
        if time.time() > deadline: sys.exit("never saw %r in %r" % (text, seen[-300:]))
        chunk = s.recv(4096)
        if not chunk: sys.exit("hung up before %r" % text)
        seen += chunk
wait_for(b"Who are you")
s.sendall(b"1\r\n")
wait_for(b"Welcome to Tellmar Hill")
s.close()
PY
for _ in $(seq 100); do
  grep -q "visit ended" "$scratch/serve.log" && break
  sleep 0.1
done
grep -q "node 1 player 0: visit ended" "$scratch/serve.log" || fail "serve's log: $(cat "$scratch/serve.log")"
grep -q "/var/lib/gorvik/vorn node 1 player 0 .*: carrier lost" /var/lib/gorvik/GORVIK.LOG || fail "GORVIK.LOG"
kill "$serve_pid"
wait "$serve_pid" 2>/dev/null
serve_pid=""

# Removed, and purged: nothing of the package left but the sysop's data.
DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove gorvik >"$scratch/apt.log" 2>&1 || fail "apt-get remove: $(cat "$scratch/apt.log")"
for f in "${files[@]}" /usr/lib/gorvik /usr/share/gorvik /usr/share/doc/gorvik; do
  [ -e "$f" ] || [ -L "$f" ] && fail "$f is left after removal"
done
getent passwd gorvik >/dev/null && fail "the user gorvik is left after removal"
getent group gorvik >/dev/null && fail "the group gorvik is left after removal"
[ -f /var/lib/gorvik/vorn/PLAYER.DAT ] || fail "the sysop's data went with the package"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge gorvik >"$scratch/apt.log" 2>&1 || fail "apt-get purge: $(cat "$scratch/apt.log")"
dpkg -s gorvik >/dev/null 2>&1 && fail "dpkg still knows gorvik after the purge"
[ -f /var/lib/gorvik/vorn/PLAYER.DAT ] || fail "the sysop's data went with the purge"
echo "installed, served a caller, removed: nothing left but /var/lib/gorvik"

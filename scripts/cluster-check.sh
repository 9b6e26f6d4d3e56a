#!/usr/bin/env bash
# Checks the cluster that scripts/cluster.sh stood up does what the nodes on it will count on,
# from separate mounts (separate client machines):
#   write-read   a file written through mount 1 reads whole, byte for byte, through the others
#   lock-*       a lock taken through mount 1 is seen as held through mount 2 (an OFD lock, as
#                the DOS layer takes, a classic POSIX lock, and flock), is refused there, and
#                is granted there once mount 1 lets go; a range beside it is free
#   excl         O_CREAT|O_EXCL from every mount at once: exactly one wins, every round
# and then what a cache can get wrong when another client changes a file (each tried a few
# times, as they depend on timing):
#   append-size  the size mount 2 sees right after mount 1 appended
#   open-read    what a file mount 2 keeps open reads after mount 1 wrote over some bytes
#   delete       a name mount 1 removed, through mount 2 (stat and listing)
#   create       a name mount 1 made, through mount 2 that had just found it absent
#   replace      a name mount 1 renamed a new file over, through mount 2 (by path, old fd)
#   recreate     a name mount 1 removed and made anew, through mount 2 that knew the old one
# On a cluster up with strict caching each of these must hold, and any that does not fails the
# run. With --default-caching they are reported as 'surprise' lines and do not fail it.
#
#   scripts/cluster-check.sh [--state DIR]     exit 0 all held, 1 some failed, 2 cannot run
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=$("$here/cluster.sh" status "$@") || { echo "cluster-check: the cluster is not up:" >&2; echo "$status" >&2; exit 2; }
caching=$(awk '$1 == "caching" { print $2 }' <<<"$status")
mapfile -t mounts < <(awk '$1 == "mount" && $4 == "alive" { print $3 }' <<<"$status")
[ ${#mounts[@]} -ge 2 ] || { echo "cluster-check: needs two live mounts, has ${#mounts[@]}" >&2; exit 2; }
command -v python3 >/dev/null || { echo "cluster-check: cannot run: python3 missing" >&2; exit 2; }
exec python3 - "$caching" "${mounts[@]}" <<'EOF'
import errno, fcntl, hashlib, os, signal, struct, sys, time

caching, mounts = sys.argv[1], sys.argv[2:]
strict = caching == "strict"
run = "check-%d-%d" % (os.getpid(), int(time.time()))
dirs = [os.path.join(m, run) for m in mounts]
os.mkdir(dirs[0])
for d in dirs[1:]:
    os.stat(d)  # the new directory is there through every mount
counts = {"ok": 0, "FAIL": 0, "surprise": 0}
TRIES = 5


def report(kind, name, text):
    counts[kind] += 1
    print("%-8s %-12s %s" % (kind, name, text), flush=True)


def must(name, held, text):
    report("ok" if held else "FAIL", name, text)


def cache(name, bad, text, tries):
    """A cache probe: bad of tries went wrong; fails only on strict mounts."""
    if bad == 0:
        report("ok", name, "held %d of %d tries" % (tries, tries))
    else:
        report("FAIL" if strict else "surprise", name, "%s (%d of %d tries)" % (text, bad, tries))


def path(i, name):
    return os.path.join(dirs[i], name)


def read_all(p):
    with open(p, "rb") as f:
        return f.read()


# struct flock on Linux x86-64: type, whence, start, len, pid.
def flock_struct(kind, start=0, length=0):
    return struct.pack("hhxxxxqqixxxx", kind, os.SEEK_SET, start, length, 0)


def lock(fd, cmd, kind, start=0, length=0):
    """fcntl lock; returns None on success, the errno on refusal."""
    try:
        fcntl.fcntl(fd, cmd, flock_struct(kind, start, length))
        return None
    except OSError as e:
        return e.errno


def who_holds(fd, getcmd, start, length):
    got = fcntl.fcntl(fd, getcmd, flock_struct(fcntl.F_WRLCK, start, length))
    return struct.unpack("hhxxxxqqixxxx", got)[0]


def in_child(fn, timeout=20):
    """Runs fn in a child process (its own lock owner); returns its exit code."""
    pid = os.fork()
    if pid == 0:
        signal.alarm(timeout)
        try:
            code = fn()
        except BaseException as e:
            print("  child: %r" % (e,), flush=True)
            code = 99
        os._exit(code)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


REFUSED = (errno.EAGAIN, errno.EACCES)

# --- write-read ------------------------------------------------------------------------------
data = os.urandom(3 * 1024 * 1024 + 123)
with open(path(0, "data"), "wb") as f:
    f.write(data)
seen = [hashlib.sha256(read_all(path(i, "data"))).digest() == hashlib.sha256(data).digest()
        for i in range(1, len(dirs))]
must("write-read", all(seen), "%d bytes written through %s, read whole through %s: %s" % (
    len(data), mounts[0], " ".join(mounts[1:]), " ".join("same" if s else "DIFFERENT" for s in seen)))

# --- locks -----------------------------------------------------------------------------------
for name, setlk, setlkw, getlk in (("lock-ofd", fcntl.F_OFD_SETLK, fcntl.F_OFD_SETLKW, fcntl.F_OFD_GETLK),
                                   ("lock-posix", fcntl.F_SETLK, fcntl.F_SETLKW, fcntl.F_GETLK)):
    open(path(0, name), "wb").close()
    holder = os.open(path(0, name), os.O_RDWR)
    err = lock(holder, setlk, fcntl.F_WRLCK, 0, 10)
    if err is not None:
        must(name, False, "mount 1 could not take it: %s" % errno.errorcode[err])
        continue

    def probe():
        fd = os.open(path(1, name), os.O_RDWR)
        refused = lock(fd, setlk, fcntl.F_WRLCK, 0, 10)
        held = who_holds(fd, getlk, 0, 10)
        beside = lock(fd, setlk, fcntl.F_WRLCK, 10, 10)
        code = (refused in REFUSED) | (held == fcntl.F_WRLCK) << 1 | (beside is None) << 2
        lock(fd, setlk, fcntl.F_UNLCK, 10, 10)
        return code

    code = in_child(probe)
    # Then a wait through mount 2 that mount 1's letting go must end.
    r, w = os.pipe()

    def waiter():
        fd = os.open(path(1, name), os.O_RDWR)
        os.write(w, b"w")
        return 0 if lock(fd, setlkw, fcntl.F_WRLCK, 0, 10) is None else 1

    pid = os.fork()
    if pid == 0:
        signal.alarm(20)
        os._exit(waiter())
    os.read(r, 1)
    time.sleep(0.5)
    done, status = os.waitpid(pid, os.WNOHANG)
    waiting = done == 0
    lock(holder, setlk, fcntl.F_UNLCK, 0, 10)
    if waiting:
        status = os.waitpid(pid, 0)[1]
    granted = os.waitstatus_to_exitcode(status) == 0
    os.close(holder)
    must(name, code == 7 and waiting and granted,
         "mount 2: refused %s, GETLK saw it %s, range beside free %s, a wait waited %s and was granted on release %s" % (
             *("yes" if code >> b & 1 else "NO" for b in range(3)), "yes" if waiting else "NO", "yes" if granted else "NO"))

open(path(0, "lock-flock"), "wb").close()
holder = os.open(path(0, "lock-flock"), os.O_RDWR)
fcntl.flock(holder, fcntl.LOCK_EX)


def flock_probe():
    fd = os.open(path(1, "lock-flock"), os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return 1
    except BlockingIOError:
        return 0


refused = in_child(flock_probe) == 0
fcntl.flock(holder, fcntl.LOCK_UN)
free_after = in_child(flock_probe) == 1
os.close(holder)
must("lock-flock", refused and free_after, "mount 2 refused while mount 1 held: %s; took it after: %s" % (
    "yes" if refused else "NO", "yes" if free_after else "NO"))

# --- excl ------------------------------------------------------------------------------------
ROUNDS = 30
bad_rounds, stale_reads = [], []
for rnd in range(ROUNDS):
    name = "excl-%d" % rnd
    go = time.time() + 0.05
    kids = []
    for i in range(len(dirs)):
        pid = os.fork()
        if pid == 0:
            while time.time() < go:
                pass
            try:
                fd = os.open(path(i, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except FileExistsError:
                os._exit(1)
            except OSError as e:
                print("  excl round %d mount %d: %s" % (rnd, i + 1, e), flush=True)
                os._exit(2)
            os.write(fd, b"%d" % i)
            os.close(fd)
            os._exit(0)
        kids.append(pid)
    codes = [os.waitstatus_to_exitcode(os.waitpid(k, 0)[1]) for k in kids]
    contents = {read_all(path(i, name)) for i in range(len(dirs))}
    winners = [i for i, c in enumerate(codes) if c == 0]
    if len(winners) != 1 or 2 in codes:
        bad_rounds.append("round %d: exits %s" % (rnd, codes))
    elif contents != {b"%d" % winners[0]}:
        stale_reads.append("round %d: mount %d won, the mounts read %s" % (rnd, winners[0] + 1, sorted(contents)))
must("excl", not bad_rounds, "%d rounds of %d mounts at once: %s" % (
    ROUNDS, len(dirs), "; ".join(bad_rounds[:3]) if bad_rounds else "one winner each"))
# What the losers read right after is up to their caches: they looked the name up when refused.
cache("excl-read", len(stale_reads), "; ".join(stale_reads[:2]), ROUNDS)

# --- what caches get wrong -------------------------------------------------------------------
def tries(probe):
    """Runs probe TRIES times; returns (bad count, first bad description)."""
    bad, first = 0, ""
    for t in range(TRIES):
        try:
            what = probe(t)
        except OSError as e:
            what = "raised %s" % e
        if what:
            bad += 1
            first = first or what
    return bad, first


def append_size(t):
    name = "append-%d" % t
    with open(path(0, name), "wb") as f:
        f.write(b"a" * 100)
    os.stat(path(1, name))  # mount 2 has looked at it
    with open(path(0, name), "ab") as f:
        f.write(b"b" * 100)
    size = os.stat(path(1, name)).st_size
    got = len(read_all(path(1, name)))
    if size != 200 or got != 200:
        return "mount 1 appended 100 to 100 bytes; mount 2 then: stat size %d, read %d" % (size, got)


def open_read(t):
    name = "open-%d" % t
    with open(path(0, name), "wb") as f:
        f.write(b"old!" * 1024)
    fd = os.open(path(1, name), os.O_RDONLY)
    os.pread(fd, 4096, 0)  # mount 2 has read it, and keeps it open
    w = os.open(path(0, name), os.O_WRONLY)
    os.pwrite(w, b"new!", 0)
    os.close(w)
    got = os.pread(fd, 4, 0)
    os.close(fd)
    if got != b"new!":
        return "mount 1 wrote 'new!' over 'old!'; mount 2's open file then read %r" % got


def delete(t):
    name = "delete-%d" % t
    open(path(0, name), "wb").close()
    os.stat(path(1, name))
    os.listdir(dirs[1])
    os.unlink(path(0, name))
    listed = name in os.listdir(dirs[1])
    try:
        os.stat(path(1, name))
        stat = "found"
    except FileNotFoundError:
        stat = None
    except OSError as e:
        stat = errno.errorcode[e.errno]
    if listed or stat:
        return "mount 1 removed it; mount 2 then: listed %s, stat %s" % (listed, stat or "ENOENT")


def create(t):
    name = "create-%d" % t
    try:
        os.stat(path(1, name))
    except FileNotFoundError:
        pass
    with open(path(0, name), "wb") as f:
        f.write(b"here")
    try:
        got = read_all(path(1, name))
    except OSError as e:
        return "mount 1 made it; mount 2, which had found it absent, then: %s" % errno.errorcode[e.errno]
    if got != b"here":
        return "mount 1 made it with 'here'; mount 2 then read %r" % got


def replace(t):
    name = "replace-%d" % t
    with open(path(0, name), "wb") as f:
        f.write(b"first")
    fd = os.open(path(1, name), os.O_RDONLY)
    os.pread(fd, 5, 0)
    with open(path(0, name + ".new"), "wb") as f:
        f.write(b"second")
    os.rename(path(0, name + ".new"), path(0, name))
    wrong = []
    try:
        got = read_all(path(1, name))
        if got != b"second":
            wrong.append("by path read %r" % got)
    except OSError as e:
        wrong.append("by path %s" % errno.errorcode[e.errno])
    try:
        old = os.pread(fd, 5, 0)
        if old != b"first":
            wrong.append("old fd read %r" % old)
    except OSError as e:
        wrong.append("old fd %s" % errno.errorcode[e.errno])
    try:
        os.close(fd)
    except OSError as e:
        wrong.append("closing the old fd %s" % errno.errorcode[e.errno])
    if wrong:
        return "mount 1 renamed 'second' over 'first' that mount 2 had open; mount 2 then: " + ", ".join(wrong)


def recreate(t):
    name = "recreate-%d" % t
    with open(path(0, name), "wb") as f:
        f.write(b"one")
    read_all(path(1, name))
    os.unlink(path(0, name))
    with open(path(0, name), "wb") as f:
        f.write(b"two!")
    try:
        got = read_all(path(1, name))
    except OSError as e:
        return "mount 1 removed it and made it anew; mount 2 then: %s" % errno.errorcode[e.errno]
    if got != b"two!":
        return "mount 1 removed 'one' and made 'two!'; mount 2 then read %r" % got


for name, probe in (("append-size", append_size), ("open-read", open_read), ("delete", delete),
                    ("create", create), ("replace", replace), ("recreate", recreate)):
    cache(name, *tries(probe), TRIES)

for d in reversed(dirs[:1]):
    for entry in os.listdir(d):
        os.unlink(os.path.join(d, entry))
    os.rmdir(d)
print("%d passed, %d failed, %d surprises (caching %s)" % (counts["ok"], counts["FAIL"], counts["surprise"], caching))
sys.exit(1 if counts["FAIL"] else 0)
EOF

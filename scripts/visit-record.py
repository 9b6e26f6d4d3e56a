#!/usr/bin/env python3
"""Records one scripted remote visit under a frozen clock, for comparing two builds byte for byte.

    scripts/visit-record.py BUILD_DIR OUT_DIR

Lays out a sample VORN directory with BUILD_DIR/vornhost, starts BUILD_DIR/GORVIK.EXE 1 in it
as VORN does (INFO.1 for a caller on COM1), the caller on one pseudo-terminal and the local
screen on another, and plays a visit: the status screen, the wall, an announcement, the road
home. The wall clock is frozen (a small preload library built here), so the random draws and
every date are the same on each run. OUT_DIR receives caller.bin (every byte the caller got),
screen.bin (every byte the local terminal got) and files/ (the VORN directory afterwards).
Two builds that behave the same leave the same OUT_DIR: compare them with diff -r.
"""
import fcntl
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty

FROZEN_SHIM = r"""
#define _GNU_SOURCE
#include <sys/time.h>
#include <time.h>
static const time_t kFrozen = 1798804800; /* 2027-01-01 12:00:00 UTC */
int gettimeofday(struct timeval* tv, void* tz) {
  (void)tz;
  if (tv) { tv->tv_sec = kFrozen; tv->tv_usec = 0; }
  return 0;
}
time_t time(time_t* t) { if (t) *t = kFrozen; return kFrozen; }
int clock_gettime(clockid_t id, struct timespec* ts);
extern int __clock_gettime(clockid_t, struct timespec*);
int clock_gettime(clockid_t id, struct timespec* ts) {
  if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) {
    ts->tv_sec = kFrozen; ts->tv_nsec = 0; return 0;
  }
  return __clock_gettime(id, ts);
}
"""

STEPS = [  # (keys to send, text to wait for before the next step)
    ("", "Welcome to Tellmar Hill"),
    ("Y", "ENTER"),
    ("\r", "Welcome to Tellmar Hill"),
    ("G", "Inside of the House"),
    ("L", "On the Computer"),
    ("W", "Enter Message Here"),
    ("Recorded line\r", "On the Computer"),
    ("L", "Inside of the House"),
    ("G", "In the kitchen"),
    ("M", "What would you like to tell all in"),
    ("Recorded news\r", "ENTER"),
    (" ", "In the kitchen"),
    ("H", "ENTER"),
    (" ", None),
]


def take_terminal():
    # The local screen's terminal becomes the node's own, so it draws there as at a console.
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="visit-record-")
    shim = os.path.join(work, "frozen.so")
    with open(os.path.join(work, "frozen.c"), "w") as f:
        f.write(FROZEN_SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", shim, os.path.join(work, "frozen.c")], check=True)
    vorn = os.path.join(work, "vorn")
    subprocess.run([os.path.join(build, "vornhost"), "sample", vorn], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(vorn, "INFO.1"), "wb") as f:
        f.write(b"1\r\n2\r\nRIP NO\r\nFAIRY NO\r\n30\r\nRECORD\r\nCALLER1\r\n1\r\n38400\r\n0\r\n")

    caller, caller_slave = pty.openpty()
    screen, screen_slave = pty.openpty()
    tty.setraw(caller_slave)
    os.set_blocking(caller, False)
    os.set_blocking(screen, False)
    env = dict(os.environ, GORVIK_COM1=os.ttyname(caller_slave), LD_PRELOAD=shim, TZ="UTC",
               TERM="xterm", GORVIK_LOG=os.path.join(work, "log"))
    env.pop("GORVIK_CHARSET", None)
    node = subprocess.Popen([os.path.join(build, "GORVIK.EXE"), "1"], cwd=vorn, env=env, stdin=screen_slave,
                            stdout=screen_slave, stderr=subprocess.DEVNULL, preexec_fn=take_terminal)
    got = {caller: bytearray(), screen: bytearray()}

    def pump(wait):
        ready, _, _ = select.select([caller, screen], [], [], wait)
        for fd in ready:
            try:
                got[fd].extend(os.read(fd, 65536))
            except OSError:
                pass

    def wait_for(text, seen_from):
        deadline = time.time() + 20
        while time.time() < deadline:
            at = got[caller].find(text.encode("cp437"), seen_from)
            if at >= 0:
                return at + len(text)
            pump(0.05)
        raise SystemExit("no %r from the node; caller got %r" % (text, bytes(got[caller][-300:])))

    at = 0
    for keys, answer in STEPS:
        if keys:
            time.sleep(0.3)  # the screen settles before each key, so both terminals get the same
            pump(0)
            os.write(caller, keys.encode("cp437"))
        if answer:
            at = wait_for(answer, at)
    deadline = time.time() + 20
    while node.poll() is None and time.time() < deadline:
        pump(0.05)
    os.close(caller_slave)
    os.close(screen_slave)
    for _ in range(20):
        pump(0.05)
    if node.poll() is None:
        node.kill()
        raise SystemExit("the node did not end")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(os.path.join(out, "caller.bin"), "wb") as f:
        f.write(got[caller])
    with open(os.path.join(out, "screen.bin"), "wb") as f:
        f.write(got[screen])
    shutil.copytree(vorn, os.path.join(out, "files"))
    with open(os.path.join(out, "exit"), "w") as f:
        f.write("%d\n" % node.returncode)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()

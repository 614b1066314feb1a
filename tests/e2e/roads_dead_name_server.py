#!/usr/bin/env python3
"""Roads where the name server never answers. The road runs in network and mount namespaces of its
own, on two CPUs: the loopback is the only network, and /etc/resolv.conf names one server, a UDP
socket of the road that reads every query and answers none. The fake account server stays
reachable on the loopback for what it stands in for (the public-IP lookup); the service's own
host names go to the silent server."""

import ctypes
import errno
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import harness
from harness import check, road

# Names of the service that no name server here will ever answer for (not example names, which
# the sign-in page treats as a build without a service).
DEAD_ORIGINS = ["https://fn1.quorbixvpn.internal", "https://fn2.quorbixvpn.internal"]
NAME_SERVER = ("127.0.0.53", 53)
# Each lookup waits a minute for the server: longer than anything the road waits for.
RESOLV_CONF = "nameserver %s\noptions timeout:30 attempts:2\n" % NAME_SERVER[0]
NSSWITCH_CONF = "hosts: files dns\n"

# What the window may take to answer one automation request while the name server is silent. A
# hung lookup on a thread the window needs stalls it for as long as the lookup lasts (a minute
# here, 10 s with glibc's defaults). On a quiet machine every answer comes within 100 ms (the
# slowest 30 to 70 ms); a sanitized debug build on two CPUs of a machine loaded by other builds
# once took 1 s over its own work, which is no lookup's doing, so the bound leaves it room.
ANSWER_WITHIN_S = 2.0
# How long the signed-out window is watched: the application's periodic work (the origin discovery's
# retries) comes round within it.
SIGNED_OUT_WATCH_S = 70
# The sign-in gives up on the service within the panel request's whole failover budget (45 s),
# which the origin search (its 7 s probes, the connector's 6 s bound) runs inside, and a margin.
SIGN_IN_BOUND_S = 45
QUIT_WITHIN_S = 2

EMAIL = "Road@Example.test"
PASSWORD = "right-horse-battery"

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18


class SilentNameServer:
    """Reads every query on the name server's address and answers none; keeps the names asked."""

    def __init__(self, addresses=(NAME_SERVER[0],)):
        self._lock = threading.Lock()
        self._names = []
        for address in addresses:
            family = socket.AF_INET6 if ":" in address else socket.AF_INET
            sock = socket.socket(family, socket.SOCK_DGRAM)
            sock.bind((address, NAME_SERVER[1]))
            threading.Thread(target=self._read, args=(sock,), daemon=True).start()

    def _read(self, sock):
        while True:
            try:
                query = sock.recv(4096)
            except OSError:
                return
            name = _question_name(query)
            with self._lock:
                self._names.append(name)

    def names(self):
        with self._lock:
            return list(self._names)


def _question_name(query):
    labels, at = [], 12
    while at < len(query) and query[at] != 0:
        length = query[at]
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels).lower()


def _skip(why):
    print(f"SKIPPED: {why}")
    raise SystemExit(harness.SKIP_RETURN_CODE)


def enter_dead_network():
    """Moves this process (and so all it starts) into a network with the loopback alone and a name
    server that never answers, on two CPUs; answers the server."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET | CLONE_NEWNS) != 0:
        _skip("no network namespace can be made here: " + os.strerror(ctypes.get_errno()))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    cpus = sorted(os.sched_getaffinity(0))[:2]
    os.sched_setaffinity(0, cpus)
    # The bind mounts below stay in this namespace.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        if ctypes.get_errno() != errno.EINVAL:
            raise OSError(ctypes.get_errno(), "cannot make the mounts private")
        # Inside a chroot "/" is no mount point, and a bind mount here could reach the parent's
        # mounts: the configured servers' addresses become this namespace's own, silent, instead.
        return SilentNameServer(_occupy(_configured_name_servers()))
    files = tempfile.mkdtemp(prefix="qn-dead-dns-")
    for target, text in (("/etc/resolv.conf", RESOLV_CONF), ("/etc/nsswitch.conf", NSSWITCH_CONF)):
        source = os.path.join(files, os.path.basename(target))
        with open(source, "w") as f:
            f.write(text)
        if libc.mount(source.encode(), target.encode(), None, MS_BIND, None) != 0:
            raise OSError(ctypes.get_errno(), f"cannot bind {source} over {target}")
    return SilentNameServer()


def _configured_name_servers(path="/etc/resolv.conf"):
    """The servers resolv.conf names (glibc asks 127.0.0.1 when it names none)."""
    servers = []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) >= 2 and words[0] == "nameserver":
                    servers.append(words[1].split("%")[0])
    except OSError:
        pass
    return servers[:3] or ["127.0.0.1"]


def _occupy(addresses):
    """Puts each address on this namespace's loopback, the only network here, so that nothing
    sent to it leaves the namespace."""
    for address in addresses:
        if address not in ("127.0.0.1", "::1"):
            prefix = "/128" if ":" in address else "/32"
            subprocess.run(["ip", "addr", "add", address + prefix, "dev", "lo"], check=True)
    return addresses


NAME_SERVER_OF_ROAD = None


def dead_origins(session):
    """The service's built-in origins become names only the silent server is asked for."""
    with open(session.overlay) as f:
        overlay = json.load(f)
    overlay["builtInApiOrigins"] = DEAD_ORIGINS
    with open(session.overlay, "w") as f:
        json.dump(overlay, f)


def catalogue_text(key):
    """The English text of a catalogue key."""
    with open(os.path.join(harness.HERE, "..", "..", "src", "l10n", "app_en.arb"), encoding="utf-8") as f:
        return json.load(f)[key]


def answer_time(app):
    started = time.monotonic()
    current = app.get("current", singleton="Navigator")
    return time.monotonic() - started, current


def watch(app, seconds, until=None):
    """Polls the window for `seconds` (or until `until()` answers something true); fails on an
    answer slower than ANSWER_WITHIN_S. Answers what `until` answered, and the slowest answer."""
    end = time.monotonic() + seconds
    slowest = 0.0
    while time.monotonic() < end:
        took, _ = answer_time(app)
        slowest = max(slowest, took)
        check.assertLess(took, ANSWER_WITHIN_S, f"the window took {took * 1000:.0f} ms to answer")
        if until:
            found = until()
            if found:
                return found, slowest
        time.sleep(0.02)
    return None, slowest


def quits_in_time(session):
    started = time.monotonic()
    session.automation.quit()
    session.automation.close()
    try:
        code = session.app.proc.wait(QUIT_WITHIN_S)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"the quit did not end within {QUIT_WITHIN_S} s")
    finally:
        session.app.stop()
    return code, time.monotonic() - started


# The quit is timed to the process's end: the leak checker's own scan at exit (a second or more
# on a loaded machine) is left out of it; the other roads check for leaks.
APP_ENV = {"QN_TEST_LOOPBACK_ONLY": "names",
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


@road(scenario="one_account.json", prepare_home=dead_origins, app_env=APP_ENV)
def a_silent_name_server_stops_neither_the_window_nor_the_sign_in_nor_the_quit(session):
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    harness.allow_privacy_consent(app)

    # Signed out: the start's own requests wait on the silent server, the window does not.
    _, slowest = watch(app, SIGNED_OUT_WATCH_S)
    asked = NAME_SERVER_OF_ROAD.names()
    check.assertIn("fn1.quorbixvpn.internal", asked, "the service's names never reached the name server")

    # A sign-in gives up within its bound and says the service cannot be reached.
    app.set_text(EMAIL, name="loginEmail")
    app.set_text(PASSWORD, name="loginPassword")
    started = time.monotonic()
    app.click(name="loginButton")
    error, slowest_in = watch(app, SIGN_IN_BOUND_S, until=lambda: app.get("text", name="loginError"))
    took = time.monotonic() - started
    check.assertTrue(error, f"the sign-in did not give up within {SIGN_IN_BOUND_S} s")
    check.assertEqual(error, catalogue_text("apiPathUnavailableMessage"))
    check.assertEqual(app.get("current", singleton="Navigator"), "Login")
    print(f"sign-in gave up after {took:.1f} s; slowest answer {max(slowest, slowest_in) * 1000:.0f} ms")
    # Nothing reached the account service: only the public-IP lookup went to the loopback.
    check.assertEqual({r["path"] for r in session.requests()} - {"/ip"}, set())

    code, quit_took = quits_in_time(session)
    check.assertEqual(code, 0)
    print(f"quit in {quit_took:.2f} s")
    with open(session.app_log, errors="replace") as f:
        log = f.read()
    check.assertNotIn("Zone error", log)


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] in harness.ROADS:
        NAME_SERVER_OF_ROAD = enter_dead_network()
    raise SystemExit(harness.main())

"""End-to-end harness: the whole application as one process, driven through its automation server,
against the fake account server (and, when a road asks, the stand-in core), in an empty HOME with a
private D-Bus session and keyring.

A road is a function taking a Session, registered with @road(...); `python3 <file> <road>` runs one.
Every process the harness starts is stopped by its process id on every path; a failing road prints
the application's log tail and saves a window grab and the log to the artifacts directory.
"""

import base64
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import unittest

BIN_DIR = os.environ.get("QN_BIN_DIR", "")
WORK_DIR = os.environ.get("QN_E2E_WORK", "")
ARTIFACTS_DIR = os.environ.get("QN_E2E_ARTIFACTS", "")
HERE = os.path.dirname(os.path.abspath(__file__))

# unittest's assertions with their readable diffs, outside a TestCase.
check = unittest.TestCase()
check.maxDiff = None

PATHS_ENDPOINT = "/modules/addons/quorbixvpn_iap/endpoints/api_paths.php"
PROBE_ENDPOINT = "/quorbixvpn-verify.json"
REMOTE_CONFIG_ENDPOINT = "/modules/addons/quorbixvpn_iap/endpoints/remote_config.php"

MAX_RESPONSE_BYTES = 32 * 1024 * 1024
LOG_TAIL_LINES = 80

# A road waits until the application shows what it waits for, however loaded the machine is. This
# cap is no budget: it only ends a road that hangs before the test's own time-out (240 s) does, so
# that its log tail and window grab are kept.
HANG_GUARD_S = 150


class Skipped(Exception):
    """Raised by a road that this machine cannot run (ctest shows it as skipped, not passed)."""


SKIP_RETURN_CODE = 77


class AutomationError(Exception):
    """The application answered a request with an error."""


def _deadline(seconds):
    return time.monotonic() + seconds


# The application's own word, in its log, that it shows the no-network notice (a network namespace
# with only the loopback has no usable address, so every home screen says so).
OFFLINE_NOTICE_LOG = "[NoticePresenter] No usable network, notice shown: "


class Automation:
    """Client of the application's automation server: one JSON line per request and answer."""

    def __init__(self, port, token, offline_notices=None):
        self.port = port
        self.token = token
        self._sock = None
        self._buffer = b""
        self._next_id = 0
        # How many no-network notices the application has shown so far; each is closed before the
        # road's next click or keys, as a person closes it before going on.
        self._offline_notices = offline_notices
        self._closed_notices = 0

    def close(self):
        if self._sock:
            self._sock.close()
        self._sock = None
        self._buffer = b""

    def _connect(self):
        if not self._sock:
            self._sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)

    def exchange(self, line, timeout):
        """Sends one raw line, answers the raw reply (None when the connection closed first)."""
        self._connect()
        end = _deadline(timeout)
        try:
            self._sock.sendall(line)
            while b"\n" not in self._buffer:
                remaining = end - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no answer within {timeout} s")
                self._sock.settimeout(remaining)
                chunk = self._sock.recv(65536)
                if not chunk:
                    self.close()
                    return None
                self._buffer += chunk
                if len(self._buffer) > MAX_RESPONSE_BYTES:
                    raise AutomationError("answer over 32 MiB")
        except BaseException:
            # A half-read answer (or a signal) leaves the connection unusable; the next call reconnects.
            self.close()
            raise
        reply, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(reply)

    def closed_by_peer(self, timeout):
        """True when the application ends the connection (without sending more) within the time."""
        if not self._sock:
            return True
        try:
            self._sock.settimeout(timeout)
            while self._sock.recv(65536):
                pass
            return True
        except ConnectionResetError:
            return True
        except TimeoutError:
            return False
        finally:
            self.close()

    def call(self, cmd, timeout=HANG_GUARD_S, **args):
        self._next_id += 1
        request = dict(args, cmd=cmd, token=self.token, id=self._next_id)
        reply = self.exchange(json.dumps(request).encode() + b"\n", timeout)
        if reply is None:
            raise AutomationError(f"{cmd}: the application closed the connection")
        if reply.get("id") != self._next_id:
            raise AutomationError(f"{cmd}: answer to another request: {reply}")
        if not reply.get("ok"):
            raise AutomationError(f"{cmd}: {reply.get('error')}")
        return reply.get("result")

    # Targets: name="<objectName>" (an item of the scene) or singleton="<QML singleton>".
    def find(self, name):
        return self.call("find", name=name)

    def get(self, prop, **target):
        return self.call("get", property=prop, **target)

    def set_text(self, text, **target):
        self.close_offline_notices()
        return self.call("setText", text=text, **target)

    def click(self, **target):
        self.close_offline_notices()
        return self.call("click", **target)

    def keys(self, keys=(), text=""):
        self.close_offline_notices()
        return self.call("keys", keys=list(keys), text=text)

    def _offline_notice_shown(self, title):
        dialogs = self.call("shown")["dialogs"]
        return (any(d.get("title") == title for d in dialogs), any(d.get("title") != title for d in dialogs))

    def close_offline_notices(self):
        """Closes every no-network notice the application has told of, once it shows; one that waits
        behind another dialog is left for after the road has answered that one."""
        if not self._offline_notices:
            return
        end = _deadline(HANG_GUARD_S)
        while self._closed_notices < len(titles := self._offline_notices()):
            title = titles[self._closed_notices]
            notice, other = self._offline_notice_shown(title)
            if notice:
                self.call("click", name="premiumDialogAction0")
                self._closed_notices += 1
                while self._offline_notice_shown(title)[0]:
                    if time.monotonic() > end:
                        raise AssertionError("the no-network notice did not close")
                    time.sleep(0.05)
                continue
            if other:
                return
            if time.monotonic() > end:
                raise AssertionError("the no-network notice the log told of never showed")
            time.sleep(0.05)

    def wait(self, prop, equals, timeout_ms=None, **target):
        """Waits until the target's property equals the value (the application watches it). A road's
        own figure is no deadline: every wait runs to the hang guard."""
        timeout_ms = HANG_GUARD_S * 1000
        return self.call("wait", property=prop, equals=equals, timeoutMs=timeout_ms,
                         timeout=timeout_ms / 1000 + 10, **target)

    def invoke(self, method, *args, **target):
        return self.call("invoke", method=method, args=list(args), **target)

    def shown(self):
        return self.call("shown")

    def grab(self, path):
        result = self.call("grab")
        with open(path, "wb") as f:
            f.write(base64.b64decode(result["png"]))
        return path

    def quit(self):
        return self.call("quit")


def _titles_in_log(path):
    """The titles of the no-network notices the application's log tells of, oldest first."""
    try:
        with open(path, errors="replace") as f:
            return [line.split(OFFLINE_NOTICE_LOG, 1)[1].rstrip("\n") for line in f
                    if OFFLINE_NOTICE_LOG in line and line.endswith("\n")]
    except OSError:
        return []


def _die_with_harness():
    # If the harness itself is killed, its children are told to stop too.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Child:
    """A process the harness started; stopped by its id only."""

    def __init__(self, name, argv, env, log_path, stdout=None, stdin=None):
        self.name = name
        self.log_path = log_path
        self._log = open(log_path, "ab")  # a restarted application adds to the log of its first run
        self.proc = subprocess.Popen(argv, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                     stdout=stdout if stdout is not None else self._log,
                                     stderr=self._log if stdout is not None else subprocess.STDOUT,
                                     start_new_session=True, preexec_fn=_die_with_harness)

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def read_line(self, timeout):
        """One line of its piped standard output, or None at the deadline or at its end."""
        end = _deadline(timeout)
        line = b""
        while not line.endswith(b"\n"):
            remaining = end - time.monotonic()
            if remaining <= 0 or not select.select([self.proc.stdout], [], [], remaining)[0]:
                return None
            byte = os.read(self.proc.stdout.fileno(), 1)
            if not byte:
                return None
            line += byte
        return line.decode().strip()

    def stop(self, grace=10):
        """SIGTERM, then SIGKILL after `grace` seconds; answers the exit status."""
        if self.running():
            try:
                os.kill(self.pid, signal.SIGTERM)
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
        code = self.proc.wait()
        self._log.close()
        return code

    def kill9(self):
        if self.running():
            os.kill(self.pid, signal.SIGKILL)
        return self.proc.wait()


class Session:
    """One run of the application with its fakes, in a fresh working directory."""

    def __init__(self, name, scenario="signed_out.json", core=False, scenario_edit=None, sentry=False,
                 prepare_home=None, tray_shell=False, browser=False, app_env=None, keyring_password=None):
        self.name = name
        # A login keyring locked by this password (none: an unencrypted one), a bus that starts no
        # service on demand (a killed keyring stays gone) and a prompter of the test's own that
        # answers the keyring's unlock prompts only when told.
        self.keyring_password = keyring_password
        self.prompter = None
        # Environment of the application's first start (and so of the cores it runs).
        self.app_env = app_env
        self.scenario = os.path.join(HERE, "scenarios", scenario)
        # Changes this run's copy of the scenario (a dict) before the fake server reads it.
        self.scenario_edit = scenario_edit
        self.with_core = core
        # A loopback crash-report ingest (fake-sentry) that the application reports to.
        self.with_sentry = sentry
        # Called with the session before the application first starts, to plant files in HOME.
        self.prepare_home = prepare_home
        # A desktop shell with a tray (fake-tray-shell owns the status notifier watcher).
        self.with_tray_shell = tray_shell
        self.tray = None
        # A stand-in browser: an `xdg-open` first on PATH that records each address it is handed.
        self.with_browser = browser
        self.browser_bin = None
        self.browser_log = None
        self._offered = []  # "item" lines read while waiting for another answer
        self.dir = os.path.join(WORK_DIR, name)
        self.home = os.path.join(self.dir, "home")
        # The runtime directory lives under a short path: the keyring's control socket sits in it, and a
        # Unix socket path longer than 107 bytes is cut short, so the keyring would exit at once.
        self.runtime = None
        self.overlay = os.path.join(self.dir, "build-config.json")
        self.request_log = os.path.join(self.dir, "requests.jsonl")
        self.app_log = os.path.join(self.dir, "app.log")
        self.sentry_log = os.path.join(self.dir, "fake-sentry.log")
        self.core_record = os.path.join(self.dir, "core-events.jsonl")
        self.children = []
        self.server = self.bus = self.keyring = self.app = None
        self.automation = None
        self.origin = None
        self.bus_address = None

    # --- start -----------------------------------------------------------------------------
    def make_dirs(self):
        """An empty profile: the session's directory, its home and a new runtime directory."""
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.home)
        self.runtime = tempfile.mkdtemp(prefix="qn-run-")  # mode 0700

    def start(self):
        self.make_dirs()
        if self.scenario_edit:
            with open(self.scenario) as f:
                scenario = json.load(f)
            self.scenario_edit(scenario)
            self.scenario = os.path.join(self.dir, "scenario.json")
            with open(self.scenario, "w") as f:
                json.dump(scenario, f)
        if self.with_browser:
            self._install_browser()
        self._start_server()
        if self.with_sentry:
            self._start_sentry()
        self._start_bus_and_keyring()
        if self.with_tray_shell:
            self._start_tray_shell()
        if self.prepare_home:
            self.prepare_home(self)
        self.start_app(extra_env=self.app_env)

    def _install_browser(self):
        self.browser_bin = os.path.join(self.dir, "browser-bin")
        self.browser_log = os.path.join(self.dir, "opened-urls.txt")
        os.makedirs(self.browser_bin)
        script = os.path.join(self.browser_bin, "xdg-open")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.browser_log)
        os.chmod(script, 0o755)

    def remove_browser(self):
        """The desktop has no browser any more: the next address handed to xdg-open finds none."""
        os.remove(os.path.join(self.browser_bin, "xdg-open"))

    def opened_urls(self):
        """Each address the stand-in browser was handed, oldest first (its whole argument list)."""
        if not self.browser_log or not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return [line.rstrip("\n") for line in f if line.endswith("\n")]

    def _spawn(self, name, argv, env=None, **kwargs):
        child = Child(name, argv, env if env is not None else self._base_env(),
                      os.path.join(self.dir, name + ".log"), **kwargs)
        self.children.append(child)
        return child

    def _base_env(self):
        env = {
            "PATH": ((self.browser_bin + ":") if self.browser_bin else "") + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "LANG": "en_US.UTF-8",
            # The application reaches nothing but the fakes on the loopback.
            "QN_TEST_LOOPBACK_ONLY": "1",
        }
        for passed in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if passed in os.environ:
                env[passed] = os.environ[passed]
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def _start_server(self):
        self.server = self._spawn("fake-account-server", [
            os.path.join(BIN_DIR, "fake-account-server"), "--scenario", self.scenario,
            "--config-out", self.overlay, "--log", self.request_log], stdout=subprocess.PIPE)
        line = self.server.read_line(HANG_GUARD_S)
        if not line or not line.startswith("listening "):
            raise RuntimeError(f"the fake account server did not start: {line!r}")
        self.origin = line.split(" ", 1)[1]

    def _start_sentry(self):
        ca = os.path.join(self.dir, "fake-sentry-ca.pem")
        self._spawn("fake-sentry", [os.path.join(BIN_DIR, "fake-sentry"), "--ca-out", ca])
        end = _deadline(HANG_GUARD_S)
        dsn = None
        while dsn is None:
            if time.monotonic() > end:
                raise RuntimeError("the fake crash-report ingest did not start")
            lines = self.sentry_lines()
            dsn = lines[0].split(" ", 1)[1] if lines and lines[0].startswith("dsn ") else None
            time.sleep(0.05)
        with open(self.overlay) as f:
            overlay = json.load(f)
        with open(ca) as f:
            overlay.setdefault("testTrustAnchorsPem", []).append(f.read())
        overlay["sentryDsnHosted"] = dsn
        overlay["sentryDsnSelfHosted"] = dsn
        with open(self.overlay, "w") as f:
            json.dump(overlay, f)

    def sentry_lines(self):
        """What the fake ingest printed: its address, then one line per envelope item received."""
        if not os.path.exists(self.sentry_log):
            return []
        with open(self.sentry_log, errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.endswith("\n")]

    def _start_bus_and_keyring(self):
        argv = ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"]
        if self.keyring_password is not None:
            config = os.path.join(self.dir, "bus.conf")
            with open(config, "w") as f:
                f.write(NO_ACTIVATION_BUS_CONFIG)
            argv = ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"]
        self.bus = self._spawn("dbus-daemon", argv, stdout=subprocess.PIPE)
        self.bus_address = self.bus.read_line(HANG_GUARD_S)
        if not self.bus_address:
            raise RuntimeError("the private D-Bus session did not start")
        keyrings = os.path.join(self.home, ".local/share/keyrings")
        os.makedirs(keyrings)
        if self.keyring_password is None:
            # An unencrypted login keyring, so that the Secret Service needs no prompt.
            with open(os.path.join(keyrings, "login.keyring"), "w") as f:
                f.write("[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n")
            with open(os.path.join(keyrings, "default"), "w") as f:
                f.write("login")
        else:
            self.prompter = self._spawn("fake-prompter", [os.path.join(BIN_DIR, "fake-prompter")],
                                        stdout=subprocess.PIPE, stdin=subprocess.PIPE)
            if self.prompter.read_line(HANG_GUARD_S) != "ready":
                raise RuntimeError("the test's keyring prompter did not come up")
        self.start_keyring()

    def start_keyring(self):
        """Starts gnome-keyring-daemon on the private bus; it unlocks the login keyring with the
        session's password (and makes it, locked by that password, the first time)."""
        self.keyring = self._spawn("gnome-keyring", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                                     "--components=secrets"], stdin=subprocess.PIPE)
        if self.keyring_password:
            self.keyring.proc.stdin.write(self.keyring_password.encode())
        self.keyring.proc.stdin.close()  # the empty password, or the end of it
        end = _deadline(HANG_GUARD_S)
        while not self._bus_has("org.freedesktop.secrets"):
            if time.monotonic() > end or not self.keyring.running():
                raise RuntimeError("the Secret Service did not come up on the private bus")
            time.sleep(0.1)

    def kill_keyring(self):
        """The Secret Service dies (SIGKILL); its keyring file stays as it was."""
        self.keyring.kill9()
        wait_until("the Secret Service left the bus", lambda: not self._bus_has("org.freedesktop.secrets"))

    def lock_keyring(self):
        """Locks the login keyring, as a screen lock or a timeout would."""
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                              "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                              "['/org/freedesktop/secrets/collection/login']"],
                             env=self._base_env(), capture_output=True, text=True, timeout=HANG_GUARD_S)
        check.assertEqual(out.returncode, 0, out.stderr)

    def keyring_locked(self):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                              "/org/freedesktop/secrets/collection/login", "--method", "org.freedesktop.DBus.Properties.Get",
                              "org.freedesktop.Secret.Collection", "Locked"],
                             env=self._base_env(), capture_output=True, text=True, timeout=HANG_GUARD_S)
        check.assertEqual(out.returncode, 0, out.stderr)
        return "true" in out.stdout

    def prompter_line(self, timeout=HANG_GUARD_S):
        """The next thing the test's prompter was asked ("prompt password", "stopped", ...)."""
        return self.prompter.read_line(timeout)

    def prompter_say(self, command):
        """Tells the test's prompter to answer: "answer <password>" or "cancel"."""
        self.prompter.proc.stdin.write((command + "\n").encode())
        self.prompter.proc.stdin.flush()

    def _start_tray_shell(self):
        self.tray = self._spawn("fake-tray-shell", [os.path.join(BIN_DIR, "fake-tray-shell")],
                                stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        if self.tray.read_line(HANG_GUARD_S) != "ready":
            raise RuntimeError("the fake tray shell did not take the watcher name")

    def tray_item(self, timeout=HANG_GUARD_S):
        """The bus name of the next item offered to the tray shell."""
        line = self._offered.pop(0) if self._offered else self.tray.read_line(timeout)
        if not line or not line.startswith("item "):
            raise AssertionError(f"no item was offered to the tray: {line!r}")
        return line.split(" ", 1)[1]

    def tray_command(self, command, timeout=HANG_GUARD_S):
        """The shell's answer; items offered meanwhile (a restarted application) are kept for tray_item."""
        self.tray.proc.stdin.write((command + "\n").encode())
        self.tray.proc.stdin.flush()
        while True:
            line = self.tray.read_line(timeout)
            if line is None:
                raise AssertionError(f"the tray shell did not answer {command!r}")
            if not line.startswith("item "):
                return line
            self._offered.append(line)

    def tray_menu(self):
        """The tray menu's entries as the shell reads them: dicts with id, label, enabled, depth."""
        return json.loads(self.tray_command("layout"))

    def tray_click(self, label, timeout=HANG_GUARD_S):
        """Clicks the first entry whose label is `label`, once it is in the menu and enabled."""
        end = _deadline(timeout)
        while True:
            entries = [e for e in self.tray_menu() if e["label"] == label and e["enabled"]]
            if entries:
                check.assertEqual(self.tray_command("click %d" % entries[0]["id"]), "clicked %d" % entries[0]["id"])
                return
            if time.monotonic() > end:
                raise AssertionError(f"no enabled {label!r} in the tray menu: {self.tray_menu()}")
            time.sleep(0.2)

    def _bus_has(self, name):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             env=self._base_env(), capture_output=True, timeout=HANG_GUARD_S)
        return b"boolean true" in out.stdout

    def keyring_items(self, key):
        """The object paths of the keyring's items for one of the application's entries."""
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                              "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                              f"dict:string:string:user,{key},server,com.zelquist.quorbixnet"],
                             env=self._base_env(), capture_output=True, timeout=HANG_GUARD_S)
        if out.returncode != 0:
            raise AssertionError(f"the Secret Service did not answer: {out.stderr!r}")
        return re.findall(r'object path "([^"]+)"', out.stdout.decode())

    def restart_server(self, scenario_edit):
        """Stops the fake account server and starts it again on a changed copy of its scenario (a
        dict edited in place); an application started afterwards reaches the new one."""
        self.server.stop()
        with open(self.scenario) as f:
            scenario = json.load(f)
        scenario_edit(scenario)
        self.scenario = os.path.join(self.dir, "scenario-%d.json" % len(self.children))
        with open(self.scenario, "w") as f:
            json.dump(scenario, f)
        self._start_server()

    def start_app(self, timeout=HANG_GUARD_S, extra_env=None):
        env = self._base_env()
        env.update({"QT_QPA_PLATFORM": "offscreen", "QUORBIXNET_BUILD_CONFIG": self.overlay})
        env.update(extra_env or {})
        if self.with_core:
            env["QUORBIXNET_CORE"] = os.path.join(BIN_DIR, "fake-core")
            env["QN_FAKE_CORE_RECORD"] = self.core_record
            if os.geteuid() == 0:
                env["QN_TEST_ALLOW_ROOT"] = "1"  # sandboxes that run everything as root
        token_file = os.path.join(self.runtime, "quorbixnet", "automation.json")
        if os.path.exists(token_file):
            os.remove(token_file)
        log_path = os.path.join(self.dir, "app.log")
        notices_before = len(_titles_in_log(log_path))
        self.app = self._spawn("app", [os.path.join(BIN_DIR, "quorbixnet")], env)
        end = _deadline(timeout)
        info = None
        while info is None:
            if not self.app.running():
                raise RuntimeError(f"the application exited with {self.app.proc.returncode} before it could be driven")
            if time.monotonic() > end:
                raise RuntimeError("the application wrote no automation token file")
            try:
                with open(token_file) as f:
                    info = json.load(f)
            except (OSError, ValueError):
                time.sleep(0.05)
        check.assertEqual(info["pid"], self.app.pid, "token file of another process")
        check.assertEqual(os.stat(token_file).st_mode & 0o777, 0o600)
        self.automation = Automation(info["port"], info["token"],
                                     lambda: _titles_in_log(self.app.log_path)[notices_before:])
        while not self.automation.shown()["firstFrame"]:
            if time.monotonic() > end:
                raise RuntimeError("the application presented no frame")
            time.sleep(0.05)
        return self.automation

    # --- during a road ----------------------------------------------------------------------
    def requests(self):
        """Every request the fake account server received so far, oldest first."""
        if not os.path.exists(self.request_log):
            return []
        with open(self.request_log) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def core_events(self):
        """What the stand-in core recorded so far (start with pid and argv, signals, exits), oldest first."""
        if not os.path.exists(self.core_record):
            return []
        with open(self.core_record) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def store_entries(self, data_home=None):
        """The key-value store's rows (key to JSON text), read from its file on disk."""
        import sqlite3
        base = data_home or os.path.join(self.home, ".local/share")
        path = os.path.join(base, "quorbixnet", "store.sqlite3")
        if not os.path.exists(path):
            return {}
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        try:
            return dict(db.execute("SELECT key, value FROM kv").fetchall())
        finally:
            db.close()

    def keyring_entries(self):
        """The names under which the application holds secrets in the Secret Service."""
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                              "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems", "{}"],
                             env=self._base_env(), capture_output=True, text=True, timeout=HANG_GUARD_S)
        check.assertEqual(out.returncode, 0, out.stderr)
        names = []
        for item in set(__import__("re").findall(r"'(/org/freedesktop/secrets/collection/[^']+)'", out.stdout)):
            attrs = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", item,
                                    "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Item",
                                    "Attributes"], env=self._base_env(), capture_output=True, text=True, timeout=HANG_GUARD_S)
            names.append(attrs.stdout.strip())
        return names

    def wait_for_message(self, text, timeout=HANG_GUARD_S):
        """Waits until the message line shows a text containing `text`."""
        end = _deadline(timeout)
        while True:
            shown = self.automation.shown()
            if any(text in m.get("text", "") for m in shown.get("messages", [])):
                return shown
            if time.monotonic() > end:
                raise AssertionError(f"the message line never showed {text!r}; last shown: {shown}")
            time.sleep(0.05)

    def wait_for_request(self, path, timeout=HANG_GUARD_S):
        end = _deadline(timeout)
        while True:
            found = [r for r in self.requests() if r["path"] == path]
            if found:
                return found
            if time.monotonic() > end:
                raise AssertionError(f"no request to {path} within {timeout} s; received: "
                                     f"{[r['path'] for r in self.requests()]}")
            time.sleep(0.05)

    def quit_app(self, timeout=HANG_GUARD_S):
        """Quits through the automation server; answers the exit status."""
        self.automation.quit()
        self.automation.close()
        try:
            return self.app.proc.wait(timeout)
        finally:
            self.app.stop()

    def kill9_app(self):
        if self.automation:
            self.automation.close()
        return self.app.kill9()

    # --- end --------------------------------------------------------------------------------
    def save_failure(self):
        if self.app and self.app.running() and self.automation:
            try:
                os.makedirs(ARTIFACTS_DIR, exist_ok=True)
                path = self.automation.grab(os.path.join(ARTIFACTS_DIR, self.name + ".png"))
                print(f"window grab: {path}", file=sys.stderr)
            except Exception as e:  # the grab is best effort: the road already failed
                print(f"no window grab: {e}", file=sys.stderr)

    def close(self):
        if self.automation:
            self.automation.close()
        for child in reversed(self.children):
            child.stop()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)

    def print_app_log(self):
        if not os.path.exists(self.app_log):
            return
        os.makedirs(ARTIFACTS_DIR, exist_ok=True)
        shutil.copy(self.app_log, os.path.join(ARTIFACTS_DIR, self.name + ".log"))
        with open(self.app_log, errors="replace") as f:
            tail = f.readlines()[-LOG_TAIL_LINES:]
        print(f"--- application log tail ({self.app_log}) ---", file=sys.stderr)
        sys.stderr.writelines(tail)


ROADS = {}

# A private session bus that starts nothing on demand: a Secret Service that was killed stays
# gone, and no desktop prompter is started in place of the test's own.
NO_ACTIVATION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def allow_privacy_consent(app):
    """Answers the sign-in screen's privacy consent question with Allow (sign-in needs the box checked)."""
    if app.get("privacyChecked", singleton="LoginScreenController"):
        return  # a stored grant already checks the box
    app.click(name="privacyConsentCheckbox")
    app.wait("visible", True, name="consentAllow")
    app.click(name="consentAllow")
    app.wait("privacyChecked", True, singleton="LoginScreenController")


def sign_in(app, email, password, remember=True, home=True, node=False):
    """Fills the sign-in form on the sign-in page (privacy consent allowed first) and sends it; then
    waits for the home screen (home=True) and for its node (node=True)."""
    app.wait("current", "Login", singleton="Navigator")
    allow_privacy_consent(app)
    if not remember:
        app.click(name="loginRemember")
    app.set_text(email, name="loginEmail")
    app.set_text(password, name="loginPassword")
    app.click(name="loginButton")
    if home or node:
        app.wait("current", "Home", singleton="Navigator")
    if node:
        app.wait("hasNode", True, singleton="HomeController")


def open_server_list(app):
    """Opens the server list from home as a person does: a tap on the selected-server tile, once it
    takes taps (the packages have loaded)."""
    app.wait("interactive", True, name="selectedServerTileController")
    app.click(name="selectedServerTile")


def wait_until(what, condition, interval=0.1):
    """Polls until `condition()` answers something true (answered); fails after the hang guard."""
    end = _deadline(HANG_GUARD_S)
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"never: {what}")
        time.sleep(interval)


def keyring_libraries(pid):
    """The keyring library's files mapped into a process (the Secret Service is spoken to over the
    bus without it)."""
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1].rsplit("/", 1)[-1] for line in maps if "/" in line and "libsecret" in line}


def confirm_dialog(app):
    """Answers the open confirmation dialog with its confirm action (the last one)."""
    app.wait("visible", True, name="premiumDialogAction1")
    app.click(name="premiumDialogAction1")


def road(**session_options):
    """Registers a road; the options go to its Session."""
    def register(function):
        ROADS[function.__name__] = (function, session_options)
        return function
    return register


def _stop_on_sigterm(signum, frame):
    raise SystemExit(f"stopped by signal {signum}")


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ROADS:
        print(f"usage: {sys.argv[0]} <{'|'.join(ROADS)}>", file=sys.stderr)
        return 2
    if not (BIN_DIR and WORK_DIR and ARTIFACTS_DIR):
        print("QN_BIN_DIR, QN_E2E_WORK and QN_E2E_ARTIFACTS must be set (ctest sets them)", file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, _stop_on_sigterm)  # a ctest time-out still stops everything
    name = sys.argv[1]
    function, options = ROADS[name]
    session = Session(name, **options)
    failed = False
    skipped = None
    try:
        session.start()
        function(session)
    except Skipped as e:
        skipped = str(e)
    except BaseException:
        failed = True
        traceback.print_exc()
        session.save_failure()
    finally:
        session.close()
    if failed:
        session.print_app_log()
        return 1
    if skipped is not None:
        print(f"SKIPPED: {skipped}")
        return SKIP_RETURN_CODE
    return 0

#!/usr/bin/python3
"""Hermetic runner: the desktop program, its web view and a stand-in vault
service inside private network, mount and process namespaces.

Inside the namespaces the trusted host names (and one untrusted one) resolve
to loopback through a bind-mounted hosts file, a test CA made at run time is
added to the system trust bundle by another bind mount, and the stand-in
service answers HTTPS on 127.0.0.1:443. Nothing leaves the machine: the only
network interface is `lo`.

Use it as a library (tests) or as a command (demo, benchmarks):

    /usr/bin/python3 tests/e2e/hermetic.py [options] -- PROGRAM [ARGS...]

Needs root: namespaces, port 443 and the bind mounts over /etc are
privileged. The runner is process 1 of its own PID namespace, so whatever it
started, including daemons that detach, ends when it ends.
"""

import argparse
import atexit
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import processes  # noqa: E402
import tls  # noqa: E402
import xdisplay  # noqa: E402

TRUSTED_HOSTS = ("vault.nerova.group", "login.microsoftonline.com",
                 "vqhzkcmrtnwbalpdfeyx.supabase.co")
UNTRUSTED_HOST = "untrusted.example"
VAULT_URL = "https://vault.nerova.group/passwords"
WINDOW_TITLE = xdisplay.WINDOW_TITLE
SKIP_EXIT_CODE = 77
ODD_HTTPS_PORT = 8443
BROWSER_DESKTOP_FILE = "nerova-standin-browser.desktop"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

# The outer process records its network namespace here; the re-executed
# process compares it with its own to know it really is inside.
_NAMESPACE_MARK = "NEROVA_HERMETIC_OUTER_NETNS"


RunnerError = processes.RunnerError


def _netns():
    return os.readlink("/proc/self/ns/net")


def inside_namespace():
    mark = os.environ.get(_NAMESPACE_MARK)
    return bool(mark) and mark != _netns() and os.getpid() == 1


def enter_namespace(argv=None):
    """Re-execute this script inside fresh namespaces, or return if already
    there. Without root, exit with SKIP_EXIT_CODE so CTest reports a skip."""
    if inside_namespace():
        _become_init()
        return
    if os.geteuid() != 0:
        print("hermetic runner: needs root (network/mount/PID namespaces, port 443, "
              "bind mounts over /etc); skipping", file=sys.stderr)
        sys.exit(SKIP_EXIT_CODE)
    argv = list(sys.argv if argv is None else argv)
    argv[0] = os.path.abspath(argv[0])
    env = dict(os.environ)
    env[_NAMESPACE_MARK] = _netns()
    sys.stdout.flush()
    sys.stderr.flush()
    sys.exit(_supervise(["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
                         "--kill-child", "--", sys.executable, *argv], env))


def _supervise(argv, env, grace=15.0):
    """Run the namespaced copy and pass stop signals on to it.

    unshare ignores SIGINT and SIGTERM while it waits, so a signal meant for
    the run (a test timeout, Ctrl-C) would never arrive; it goes straight to
    the inner process instead, which then cleans up. If that takes longer
    than `grace`, unshare is killed, and --kill-child takes the inner
    process and with it the whole PID namespace. Should this supervisor
    itself be killed, the parent-death signal does the same."""
    def die_with_parent():
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

    proc = subprocess.Popen(argv, env=env, preexec_fn=die_with_parent)
    deadline = []

    def forward(signum, _frame):
        try:
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                inner = [int(pid) for pid in f.read().split()]
        except OSError:
            inner = []
        for pid in inner:
            try:
                os.kill(pid, signum)
            except ProcessLookupError:
                pass
        if not deadline:
            deadline.append(time.monotonic() + grace)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, forward)
    while True:
        try:
            return proc.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            if deadline and time.monotonic() > deadline[0]:
                proc.kill()


_live_sessions = []
ROOT_PREFIX = "nerova-hermetic-"


def _remove_stale_roots(age=3600):
    """A run killed outright leaves its (empty) tmpfs mount point behind. No
    run lasts an hour, so older empty ones are nobody's."""
    tmp = tempfile.gettempdir()
    for name in os.listdir(tmp):
        path = os.path.join(tmp, name)
        try:
            if name.startswith(ROOT_PREFIX) and time.time() - os.path.getmtime(path) > age:
                os.rmdir(path)
        except OSError:
            pass


def _stop_live_sessions():
    for session in list(_live_sessions):
        session.stop()


def _become_init():
    # Process 1 ignores signals it has no handler for; turn the usual stop
    # signals into an ordinary exit so every clean-up block runs.
    def stop(signum, _frame):
        raise SystemExit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop)
    # A caller that dies of an exception before its own clean-up still
    # leaves nothing behind.
    atexit.register(_stop_live_sessions)
    # Selenium talks to the driver over loopback; a proxy from the caller's
    # environment would only get in the way.
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                 "ALL_PROXY", "no_proxy", "NO_PROXY"):
        os.environ.pop(name, None)


def _run(argv, **kwargs):
    kwargs.setdefault("timeout", 30)
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise RunnerError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


class Session(xdisplay.XClient):
    """One hermetic run: network, names, trust, stand-in service, display.

    Use as a context manager; stop() always runs and leaves no process,
    mount or temporary file behind (artifacts stay)."""

    def __init__(self, name="run", display="xvfb", artifacts_dir=None, screen=None,
                 extra_hosts=()):
        self.name = name
        # More names served by the stand-in (and trusted) besides TRUSTED_HOSTS.
        self.extra_hosts = tuple(extra_hosts)
        self.display_mode = display
        self.screen = screen
        base = artifacts_dir or os.environ.get("NEROVA_ARTIFACTS_DIR") or os.path.join(os.getcwd(), "artifacts")
        self.artifacts = os.path.join(os.path.abspath(base), name)
        self.procs = processes.Group()
        self.root = None
        self.display = None
        self.env = None
        self._mounted = []

    # -- set-up ---------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        if not inside_namespace():
            raise RunnerError("call hermetic.enter_namespace() first")
        os.makedirs(self.artifacts, exist_ok=True)
        _live_sessions.append(self)
        _remove_stale_roots()
        self.root = tempfile.mkdtemp(prefix=ROOT_PREFIX)
        # A tmpfs private to this mount namespace: if the run is killed hard,
        # its files vanish with the namespace (only the empty folder stays).
        _run(["mount", "-t", "tmpfs", "-o", "mode=0700,size=512m", "nerova-hermetic", self.root])
        self._mounted.append(self.root)
        for sub in ("home", "data", "cache", "config", "runtime", "pages", "tls", "etc"):
            os.makedirs(self.path(sub), mode=0o700)
        self.request_log = os.path.join(self.artifacts, "requests.jsonl")
        open(self.request_log, "w").close()
        self.answer_log = os.path.join(self.artifacts, "answers.jsonl")
        open(self.answer_log, "w").close()
        self._network()
        self._names_and_trust()
        self._service()
        self._default_browser()
        self.display = xdisplay.open_display(self.display_mode, self.root, self.procs, self.artifacts,
                                             screen=self.screen)
        self.env = self._base_env()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def _network(self):
        _run(["ip", "link", "set", "lo", "up"])
        # With only loopback addresses glibc's AI_ADDRCONFIG decides there is
        # no IPv4 configured and skips the hosts file; one global address on
        # lo is enough to change its mind.
        if "192.0.2.1/32" not in _run(["ip", "-4", "addr", "show", "dev", "lo"]):
            _run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"])

    def _names_and_trust(self):
        names = (*TRUSTED_HOSTS, UNTRUSTED_HOST, *self.extra_hosts)
        hosts = self.path("etc", "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
            for name in names:
                f.write(f"127.0.0.1\t{name}\n")
        nsswitch = self.path("etc", "nsswitch.conf")
        with open(nsswitch, "w") as f:
            f.write("passwd: files\ngroup: files\nshadow: files\nhosts: files\n"
                    "networks: files\nprotocols: files\nservices: files\n")
        self.ca_cert, self.server_cert, self.server_key = tls.make_test_pki(self.path("tls"), names)
        bundle = self.path("etc", "ca-certificates.crt")
        if not os.path.isfile(SYSTEM_BUNDLE):
            raise RunnerError(f"{SYSTEM_BUNDLE} missing (package ca-certificates)")
        with open(bundle, "w") as out, open(SYSTEM_BUNDLE) as system, open(self.ca_cert) as ca:
            out.write(system.read().rstrip("\n") + "\n" + ca.read())
        for source, target in ((hosts, "/etc/hosts"), (nsswitch, "/etc/nsswitch.conf"),
                               (bundle, SYSTEM_BUNDLE)):
            os.chmod(source, 0o644)
            _run(["mount", "--bind", source, target])
            self._mounted.append(target)

    def _service(self):
        ready = self.path("service.ready")
        self.procs.spawn("standin-service",
                         [sys.executable, os.path.join(HERE, "standin_service.py"),
                          "--cert", self.server_cert, "--key", self.server_key,
                          "--log", self.request_log, "--answer-log", self.answer_log,
                          "--pages", self.path("pages"),
                          "--ready-file", ready, "--extra-https-port", str(ODD_HTTPS_PORT),
                          "--http-port", "80"],
                         env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                         log_dir=self.artifacts)
        processes.wait_until(lambda: os.path.exists(ready), 15, "stand-in service start",
                             alive=self.procs["standin-service"])

    def _default_browser(self):
        """Make a stand-in the run's default web browser: it only writes down
        the addresses it is asked to open. Pages that ask for new windows
        thus never start a real browser, and tests can see the hand-off."""
        self.opened_log = os.path.join(self.artifacts, "browser-opened.txt")
        open(self.opened_log, "w").close()
        browser = self.path("browser.sh")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nfor url in "$@"; do printf "%s\\n" "$url" >> "{self.opened_log}"; done\n')
        os.chmod(browser, 0o755)
        applications = self.path("data", "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, BROWSER_DESKTOP_FILE), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nNoDisplay=true\n"
                    f"Exec={browser} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n")
        with open(self.path("config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for kind in ("x-scheme-handler/http", "x-scheme-handler/https", "text/html"):
                f.write(f"{kind}={BROWSER_DESKTOP_FILE}\n")

    def opened_in_browser(self):
        """Addresses handed to the default browser so far, in order."""
        with open(self.opened_log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def _base_env(self):
        os.chmod(self.path("runtime"), 0o700)
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "HOME": self.path("home"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            # No session bus in here; keep the accessibility bridge from
            # looking for one on every start.
            "NO_AT_BRIDGE": "1",
            "TMPDIR": self.path("runtime"),
        }
        env.update(self.display.env)
        return env

    # -- the program ------------------------------------------------------------

    def app_env(self, extra=None):
        env = dict(self.env)
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def launch(self, argv, name="program", env=None):
        """Start a program in its own process group; its output goes to the
        artifacts folder. Returns the Popen."""
        return self.procs.spawn(name, list(argv), env=self.app_env(env), log_dir=self.artifacts)

    def bind_over(self, source, target):
        """Bind-mount `source` over the existing file `target` for this run
        only: the mount lives in the run's private mount namespace, so the
        machine's own file is never touched."""
        _run(["mount", "--bind", source, target])
        self._mounted.append(target)

    def compiled_locale(self, name="zh_CN.UTF-8"):
        """Make `name` a working C library locale for this run only and
        return the environment additions it needs (none).

        Compiled locales go into a private copy of /usr/lib/locale that is
        bind-mounted over the real one in this mount namespace: the program
        and its sandboxed web process (which sees /usr but not our temporary
        folders, so LOCPATH would not reach it) both find it there."""
        installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        normalized = name.replace("UTF-8", "utf8")
        if name in installed or normalized in installed:
            return {}
        private = self.path("locale")
        if not os.path.isdir(private):
            shutil.copytree("/usr/lib/locale", private, symlinks=True)
            _run(["mount", "--bind", private, "/usr/lib/locale"])
            self._mounted.append("/usr/lib/locale")
        source, charmap = name.split(".", 1)
        # localedef exits 1 for mere warnings while still writing the locale.
        subprocess.run(["localedef", "-i", source, "-f", charmap, os.path.join(private, normalized)],
                       capture_output=True, timeout=120)
        if name not in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.replace(
                normalized, name).split():
            raise RunnerError(f"could not compile locale {name}")
        return {}

    # -- the service ------------------------------------------------------------

    def add_page(self, path, content, host=None, content_type_ext=None):
        """Register a page the stand-in serves at `path` (for one host, or
        every host)."""
        folder = host or "_any"
        rel = path.lstrip("/")
        if not rel or rel.endswith("/"):
            rel += "index.html"
        target = self.path("pages", folder, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(content)
        return f"https://{host or TRUSTED_HOSTS[0]}/{path.lstrip('/')}"

    def requests(self):
        with open(self.request_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def answers(self):
        """The answers written out so far: arrival and answer times, host, path."""
        with open(self.answer_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for_request(self, predicate, timeout=30, after=0, alive=None):
        """Wait for a logged request (index >= after) matching predicate;
        returns (index, entry)."""
        found = []

        def check():
            for i, entry in enumerate(self.requests()[after:], start=after):
                if predicate(entry):
                    found.append((i, entry))
                    return True
            return False
        processes.wait_until(check, timeout, "request matching the predicate", alive=alive)
        return found[0]

    # -- WebDriver --------------------------------------------------------------

    def webdriver(self, program, env=None, name="program", timeout=60):
        """Start `program` with automation allowed, attach WebKitWebDriver to
        it and open a selenium session. Returns (driver, Popen of program)."""
        import webdriver_session
        return webdriver_session.attach(self, program, env=env, name=name, timeout=timeout)

    # -- tear-down --------------------------------------------------------------

    def stop(self):
        for hook in reversed(getattr(self, "_stop_hooks", [])):
            try:
                hook()
            except Exception as error:  # noqa: BLE001 - tear-down goes on regardless
                print(f"hermetic: stop hook failed: {error}", file=sys.stderr)
        self._stop_hooks = []
        self.procs.stop_all()
        if self.display is not None:
            self.display.close()
            self.display = None
        processes.sweep_namespace()
        for target in reversed(self._mounted):
            subprocess.run(["umount", target], capture_output=True, timeout=10)
        self._mounted = []
        if self.root and os.path.isdir(self.root):
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None
        if self in _live_sessions:
            _live_sessions.remove(self)

    def on_stop(self, hook):
        self._stop_hooks = getattr(self, "_stop_hooks", [])
        self._stop_hooks.append(hook)


# -- command line ----------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(
        description="Run a program hermetically against the stand-in vault service.")
    parser.add_argument("--display", choices=("auto", "xvfb", "host"), default="xvfb",
                        help="auto: the caller's $DISPLAY when usable, else Xvfb")
    parser.add_argument("--artifacts", help="folder for screenshots and logs "
                        "(default $NEROVA_ARTIFACTS_DIR or ./artifacts)")
    parser.add_argument("--name", default="run", help="sub-folder of the artifacts folder")
    parser.add_argument("--title", default=WINDOW_TITLE, help="window title to wait for")
    parser.add_argument("--title-regex", action="store_true", help="--title is a regular expression")
    parser.add_argument("--no-window", action="store_true", help="do not wait for a window")
    parser.add_argument("--wait-painted", action="store_true",
                        help="wait until the stand-in page reports its first paint")
    parser.add_argument("--screenshot", metavar="NAME", help="save a screenshot of the screen")
    parser.add_argument("--hold", type=float, default=0, help="seconds to keep it open (max 600)")
    parser.add_argument("--close", choices=("auto", "menu", "term", "wait"), default="term",
                        help="menu: the program's own Quit item, from the keyboard; term: SIGTERM; "
                             "wait: let it end by itself (within --timeout); auto: menu on a "
                             "private Xvfb, term on the caller's display (keys typed there could "
                             "reach another window)")
    parser.add_argument("--timeout", type=float, default=90, help="limit for each wait")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program given")

    enter_namespace()
    try:
        return _run_command(args, command)
    except RunnerError as error:
        print(f"hermetic: error: {error}", file=sys.stderr)
        return 1


def _run_command(args, command):
    extra = dict(item.split("=", 1) for item in args.env)
    with Session(name=args.name, display=args.display, artifacts_dir=args.artifacts) as run:
        print(f"hermetic: display {run.display.describe()}", flush=True)
        start = time.time()
        proc = run.launch(command, env=extra)
        window = None
        if not args.no_window:
            window = run.wait_for_window(args.title, timeout=args.timeout, proc=proc,
                                         regex=args.title_regex)
            print(f"hermetic: window 0x{window:x} after {time.time() - start:.2f} s", flush=True)
        if args.wait_painted:
            _, entry = run.wait_for_request(lambda e: e["path"] == "/painted",
                                            timeout=args.timeout, alive=proc)
            print(f"hermetic: page painted after {entry['time'] - start:.2f} s", flush=True)
            time.sleep(1.0)  # let the compositor put the frame on the screen
        if args.screenshot:
            own_screen = run.display.server is not None
            shot = run.screenshot(args.screenshot, window=None if own_screen else window)
            print(f"hermetic: screenshot {shot}", flush=True)
        if args.hold > 0:
            processes.sleep_while_alive(proc, min(args.hold, 600))
        status = _close(run, proc, window, args)
        for entry in run.requests():
            print(f"hermetic: request {entry['method']} {entry['host']}{entry['path']}")
        print(f"hermetic: requests logged in {run.request_log}")
        print(f"hermetic: program exit status {status}", flush=True)
    return 0 if status in (0, -signal.SIGTERM) else 1


def _close(run, proc, window, args):
    if proc.poll() is not None:
        return proc.returncode
    close = args.close
    if close == "auto":
        close = "menu" if run.display.server is not None else "term"
    if close == "menu" and window is not None:
        run.choose_menu_item(window, "last")
    elif close == "term":
        proc.terminate()
    try:
        return proc.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print("hermetic: program did not end in time; killing it", file=sys.stderr)
        return processes.kill_group(proc)


if __name__ == "__main__":
    sys.exit(main())

"""Shared pieces of the end-to-end tests: finding the program, launching it
in a hermetic session, and the summary line every test script prints."""

import os
import subprocess
import sys
import time
import unittest

import hermetic
import processes

HERE = os.path.dirname(os.path.abspath(__file__))
SETTLE_SECONDS = 1.0  # the compositor shows a frame a little after the page painted it


def program_path():
    path = os.environ.get("NEROVA_VAULT_BIN")
    if not path:
        for build in ("build-e2e", "build"):
            candidate = os.path.join(HERE, "..", "..", build, "src", "nerova-vault")
            if os.access(candidate, os.X_OK):
                path = os.path.abspath(candidate)
                break
    if not path or not os.access(path, os.X_OK):
        print(f"nerova-vault not found (NEROVA_VAULT_BIN={path!r}); skipping", file=sys.stderr)
        sys.exit(hermetic.SKIP_EXIT_CODE)
    return path


class Launched:
    """One run of the program: its process, window and, when automated, the
    WebDriver session on its web view."""

    def __init__(self, run, proc, driver=None):
        self.session = run
        self.proc = proc
        self.driver = driver
        self.window = None
        self.first_request = 0

    def close(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # noqa: BLE001 - the program may be gone already
                pass
        processes.kill_group(self.proc)
        driver_proc = getattr(self.driver, "nerova_driver_proc", None)
        if driver_proc is not None:
            processes.kill_group(driver_proc)

    def wait_painted(self, timeout=60):
        """Wait until the page loaded since launch reports its first paint."""
        index, _ = self.session.wait_for_request(lambda e: e["path"] == "/painted", timeout=timeout,
                                             after=self.first_request, alive=self.proc)
        time.sleep(SETTLE_SECONDS)
        return index


class SessionCase(unittest.TestCase):
    """One hermetic session (service, display) for all tests of the class; a
    fresh program for each launch."""

    session_options = {}

    @classmethod
    def setUpClass(cls):
        cls.program = program_path()
        cls.session = hermetic.Session(name=cls.__name__, **cls.session_options)
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def launch(self, env=None, automation=False, wait=True):
        first = len(self.session.requests())
        if automation:
            driver, proc = self.session.webdriver([self.program], env=env, name="program")
            launched = Launched(self.session, proc, driver)
        else:
            launched = Launched(self.session, self.session.launch([self.program], env=env))
        launched.first_request = first
        self.addCleanup(launched.close)
        if wait:
            launched.window = self.session.wait_for_window(proc=launched.proc)
            launched.wait_painted()
        return launched


class LaterLaunchCase(SessionCase):
    """A session in which the program is launched again while it runs."""

    LATER_LAUNCH_LIMIT = 15  # seconds; the hand-off itself takes milliseconds

    def active_window(self):
        out = self.session.x("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out.isdigit() else None

    def stacking(self):
        """Client windows, bottom to top."""
        out = self.session.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in out.split("#", 1)[-1].replace(" ", "").split(",") if w]

    def top_client(self):
        return self.stacking()[-1]

    def cover(self, vault):
        """Another application's window over the vault window, active."""
        g = self.session.geometry(vault)
        other = self.session.launch(["xmessage", "-geometry",
                                     f"{g['width']}x{g['height']}+{g['x']}+{g['y']}",
                                     "another application"], name="other")
        self.addCleanup(processes.kill_group, other)
        window = self.session.wait_for_window("xmessage", proc=other)
        self.session.activate(window)
        self.assertEqual(poll(self.active_window, lambda w: w == window), window)
        self.assertEqual(poll(self.top_client, lambda w: w == window), window)
        return window

    def run_later_launch(self, *extra, env=None):
        """A later launch (`env`: changes to the session's environment, None
        removes a variable), which must end with status 0; returns how long
        it ran."""
        start = time.monotonic()
        proc = self.session.launch([self.program, *extra], name="later", env=env)
        try:
            status = proc.wait(timeout=self.LATER_LAUNCH_LIMIT)
        except Exception:  # noqa: BLE001 - reported as a failure below
            processes.kill_group(proc)
            status = None
        self.assertEqual(status, 0, "the later launch must end with status 0")
        return time.monotonic() - start


def poll(read, accept=bool, timeout=6.0, interval=0.2):
    """Read until accept(value) or the time is up; returns the last value."""
    deadline = time.monotonic() + timeout
    value = read()
    while not accept(value) and time.monotonic() < deadline:
        time.sleep(interval)
        value = read()
    return value


def process_name(pid):
    """The program file's name (comm is cut to 15 characters)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0", 1)[0].decode(errors="replace"))
    except OSError:
        return ""


def namespace_pids(pid):
    """The process's id in each nested PID namespace, outermost first."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("NSpid:"):
                return line.split()[1:]
    return []


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (state first),
    or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def _living_processes():
    """(pid, stat fields) of every process that is not a zombie."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(entry)
            if fields is not None and fields[0] != "Z":
                yield int(entry), fields


def descendants(pid):
    """Every living process below `pid`, children first by depth."""
    children = {}
    for child, fields in _living_processes():
        children.setdefault(int(fields[1]), []).append(child)
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


def alive(pids):
    living = []
    for pid in pids:
        fields = _stat_fields(pid)
        if fields is not None and fields[0] != "Z":
            living.append(pid)
    return living


def process_group_members(pgid):
    return [pid for pid, fields in _living_processes() if int(fields[2]) == pgid]


def main(*cases):
    hermetic.enter_namespace()
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    # Counted per test method: a method with failing sub-cases fails once.
    def method(test):
        return getattr(test, "test_case", test).id()
    failing = {method(t) for t, _ in result.failures + result.errors}
    failing |= {method(t) for t in result.unexpectedSuccesses}
    failed = len(failing)
    passed = result.testsRun - failed - len(result.skipped)
    print(f"{max(passed, 0)} passed, {failed} failed", flush=True)
    return 0 if failed == 0 else 1


def run_quiet(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30, **kwargs)

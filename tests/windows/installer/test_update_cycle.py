#!/usr/bin/python3
"""The whole Windows update cycle under Wine, as a user would live it.

Inside private namespaces (tests/e2e/hermetic.py: vault.nerova.group resolves
to a loopback HTTPS stand-in with a CA made for this run, on a private Xvfb):

1. the installer of version A installs the test build of the program (it
   trusts the committed test key) quietly, per user;
2. version B, the same executable under a higher installer version, is
   released with scripts/release.py (the real minisign) onto the stand-in;
3. the installed program starts on the stand-in WebView2 runtime, fetches the
   manifest and B's installer and verifies it, showing nothing;
4. Quit closes the window: the program starts the parked installer with
   /P /UPDATE and ends with status 0; the installer waits for it to be gone,
   replaces its files and records version B, and starts nothing;
5. the uninstaller removes the program, its shortcut and its entry.

Environment: set by tests/windows/installer/tests.cmake. Exit 77 (skip)
without root.
"""
import base64
import json
import os
import pwd
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

import hermetic  # noqa: E402
import processes  # noqa: E402

HOST = "vault.nerova.group"
MANIFEST_PATH = "/nerova-vault-windows.json"
RELEASES = "/releases"
QUIT_COMMAND = 2
TEST_KEY = SOURCE / "tests" / "fixtures" / "minisign" / "nerova-test.key"
TEST_PUBLIC_KEY = SOURCE / "tests" / "fixtures" / "minisign" / "nerova-test.pub"
EXE_NAME = "nerova-vault.exe"
# Bounds for a broken run only; each step takes seconds.
STEP_LIMIT = 60
# Wine names the Windows user after the Unix one.
USER = pwd.getpwuid(os.getuid()).pw_name

failures = []


STARTED = time.monotonic()


def check(condition, what):
    print(f"{time.monotonic() - STARTED:5.1f} s " + ("ok   " if condition else "FAIL ") + what,
          flush=True)
    if not condition:
        failures.append(what)
    return condition


def win_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    """A fresh prefix of this test's own, on the session's display."""

    def __init__(self, session, work):
        self.wine = os.environ.get("NEROVA_WINE") or "/usr/lib/wine/wine64"
        self.server = str(Path(self.wine).with_name("wineserver"))
        self.prefix = work / "prefix"
        self.out = work / "wine-output.txt"
        # No Mono or Gecko, and no desktop menu entries made from the
        # installer's shortcut (winemenubuilder converts icons for seconds).
        self.env = session.app_env({"WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all",
                                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})

    def run(self, *args, timeout=STEP_LIMIT, env=None):
        """Runs a Windows program to its end; returns (status, output). Output
        goes through a file: Wine's own processes would hold a pipe open."""
        with open(self.out, "wb") as out:
            status = subprocess.run([self.wine, *args], env=env or self.env, timeout=timeout,
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL).returncode
        return status, self.out.read_text(encoding="utf-8", errors="replace")

    def start(self):
        self.run("wineboot", "-i", timeout=180)
        subprocess.run([self.server, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run("cmd", "/c", "exit")

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        return self.prefix / f"drive_{drive.lower()}" / rest.strip("\\").replace("\\", "/")

    def uninstall_entry(self):
        """The values of the program's Add/Remove Programs entry."""
        key = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
               + os.environ["NEROVA_IDENTIFIER"])
        status, output = self.run("reg", "query", key)
        values = {}
        if status == 0:
            for line in output.splitlines():
                parts = line.strip().split(None, 2)
                if len(parts) == 3 and parts[1].startswith("REG_"):
                    values[parts[0]] = parts[2]
        return values


def windows_processes():
    """Command lines of the Windows programs running in the namespace."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found[int(pid)] = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            pass
    return found


def https_client_connections(pid):
    """The process's open TCP connections to port 443."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
            if link.startswith("socket:["):
                inodes.add(link[len("socket:["):-1])
        rows = Path(f"/proc/{pid}/net/tcp").read_text().splitlines()[1:]
    except OSError:
        return []
    return [r for r in rows if r.split()[9] in inodes and r.split()[2].endswith(":01BB")]


def release(session, installer, version, work):
    """Release `installer` as `version` onto the stand-in with the publisher's
    command; returns the package's path on the service."""
    out = work / "release"
    result = subprocess.run([sys.executable, str(SOURCE / "scripts" / "release.py"),
                             "--installer", installer, "--version", version,
                             "--notes", "Update cycle test", "--secret-key", str(TEST_KEY),
                             "--public-key", str(TEST_PUBLIC_KEY),
                             "--base-url", f"https://{HOST}{RELEASES}", "--out", str(out),
                             "--allow-unsigned"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if not check(result.returncode == 0, "the release command signs and writes the manifest"):
        print(result.stdout + result.stderr)
        raise SystemExit(1)
    name = Path(installer).name
    manifest = json.loads((out / "nerova-vault-windows.json").read_text(encoding="utf-8"))
    signature = base64.b64decode(manifest["platforms"]["windows-x86_64-nsis"]["signature"])
    check(manifest["version"] == version and
          f"trusted comment: version:{version}\t".encode() in signature,
          "the manifest and the signed trusted comment carry version " + version)
    pages = Path(session.path("pages", HOST))
    (pages / RELEASES.strip("/")).mkdir(parents=True, exist_ok=True)
    shutil.copyfile(out / name, pages / RELEASES.strip("/") / name)
    shutil.copyfile(out / "nerova-vault-windows.json", pages / MANIFEST_PATH.strip("/"))
    return f"{RELEASES}/{name}"


def wait(predicate, what, limit=STEP_LIMIT, alive=None):
    try:
        processes.wait_until(predicate, limit, what, alive=alive, interval=0.1)
        return True
    except processes.RunnerError as error:
        check(False, str(error))
        return False


class Cycle:
    """One installation's life: the steps share the prefix, the installed
    location and the stand-in service."""

    def __init__(self, session, wine, work):
        self.session, self.wine, self.work = session, wine, work
        self.product = os.environ["NEROVA_PRODUCT_NAME"]
        self.version_a = os.environ["NEROVA_VERSION_A"]
        self.version_b = os.environ["NEROVA_VERSION_B"]
        self.program_bytes = Path(os.environ["NEROVA_PROGRAM"]).read_bytes()
        self.location = None
        self.folder = None
        self.installed = None
        self.user_folder = wine.prefix / "drive_c/users" / USER
        self.shortcut = (self.user_folder / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
                         / f"{self.product}.lnk")

    def installed_version(self):
        return self.wine.uninstall_entry().get("DisplayVersion")

    def start_program(self, log):
        """The installed program on the stand-in WebView2 runtime; returns
        it once its window has navigated, or None."""
        env = dict(self.wine.env, NEROVA_WEBVIEW2_STANDIN_LOG=win_path(log),
                   WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=win_path(os.environ["NEROVA_STANDIN_DIR"]))
        program = subprocess.Popen([self.wine.wine, self.location + "\\" + EXE_NAME], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if wait(lambda: log.exists() and '"event":"navigate"' in log.read_text(errors="replace"),
                "the vault window's first navigation", alive=program):
            return program
        program.kill()
        return None

    def quit(self, program):
        """The menu's Quit, as a click sends it; checks the exit status."""
        self.wine.run(os.environ["NEROVA_WINDOW_PROBE"], "command", str(QUIT_COMMAND))
        try:
            status = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        return check(status == 0, f"the program ends with status 0 ({status})")

    def install_a(self):
        status, _ = self.wine.run(os.environ["NEROVA_TRUST_CA"], win_path(self.session.ca_cert))
        check(status == 0, "the run's CA is trusted in the prefix")
        status, _ = self.wine.run(os.environ["NEROVA_INSTALLER_A"], "/S")
        entry = self.wine.uninstall_entry()
        if not check(status == 0 and entry.get("DisplayVersion") == self.version_a,
                     f"installer A ends 0 and records {self.version_a}: {status}, {entry}"):
            return False
        self.location = entry["InstallLocation"]
        self.folder = self.wine.unix_path(self.location)
        self.installed = self.folder / EXE_NAME
        check(self.folder.parts[-3:] == ("Local", "Programs", self.product),
              f"installed per user in {self.folder}")
        check(self.installed.exists() and self.installed.read_bytes() == self.program_bytes,
              "the program is installed")
        return check(self.shortcut.exists() and (self.folder / "uninstall.exe").exists(),
                     "Start-menu shortcut and uninstaller")

    def update_through_service(self):
        """B is released, found, fetched, verified, handed over at Quit and
        installed once the program has ended."""
        package_path = release(self.session, os.environ["NEROVA_INSTALLER_B"], self.version_b,
                               self.work)
        first_request = len(self.session.requests())
        program = self.start_program(self.work / "standin.jsonl")
        if program is None:
            return
        try:
            if not wait(lambda: any(e["path"] == package_path
                                    for e in self.session.requests()[first_request:]),
                        "the package download", alive=program):
                return
            # The download is over once the update client has let go of its
            # connection; verifying it takes milliseconds more.
            deadline = time.monotonic() + 10
            while https_client_connections(program.pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(1.0)
            requests = [(e["method"], e["path"]) for e in self.session.requests()[first_request:]
                        if e["path"] in (MANIFEST_PATH, package_path)]
            check(requests == [("GET", MANIFEST_PATH), ("GET", package_path)],
                  f"one manifest request, one download: {requests}")
            self.session.screenshot("update-parked")
            before_quit = time.time()
            self.quit(program)
        finally:
            if program.poll() is None:
                program.kill()
        self.check_handed_over(before_quit)

    def check_handed_over(self, before_quit):
        seen = set()

        def installer_done():
            running = [c for c in windows_processes().values() if "-installer.exe" in c]
            seen.update(running)
            return not running and self.installed_version() == self.version_b
        wait(installer_done, f"the installer to record {self.version_b} and end")
        check(any("/P /UPDATE" in c for c in seen), f"the installer ran with /P /UPDATE: {sorted(seen)}")
        check(self.installed.exists() and self.installed.read_bytes() == self.program_bytes and
              self.installed.stat().st_mtime >= before_quit - 1,
              "the program's file was written again after the program ended")
        # In the user's temporary folder, wherever this Wine keeps it.
        name = f"{self.product}-{self.version_b}"
        parked = sorted(self.user_folder.rglob(f"{name}-updater-*/{name}-installer.exe"))
        check(len(parked) == 1 and
              parked[0].read_bytes() == Path(os.environ["NEROVA_INSTALLER_B"]).read_bytes(),
              f"the verified installer was written to a new updater folder: {parked}")
        time.sleep(1.0)
        check(not [c for c in windows_processes().values() if EXE_NAME in c],
              "the program was not started again")

    def installer_waits_for_running_program(self):
        """An installer told to update while the program still runs (say,
        started by hand) leaves the files alone until the program has ended.
        Nothing is offered this time, so the program parks nothing itself."""
        (Path(self.session.path("pages", HOST)) / MANIFEST_PATH.strip("/")).unlink()
        program = self.start_program(self.work / "standin-2.jsonl")
        if program is None:
            return
        runner = None
        try:
            written = self.installed.stat().st_mtime
            runner = subprocess.Popen([self.wine.wine, os.environ["NEROVA_INSTALLER_A"], "/S", "/UPDATE"],
                                      env=self.wine.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(3)
            check(runner.poll() is None and self.installed.stat().st_mtime == written and
                  self.installed_version() == self.version_b,
                  "an installer with /UPDATE waits while the program runs")
            self.quit(program)
            status = runner.wait(timeout=STEP_LIMIT)
            check(status == 0 and self.installed_version() == self.version_a and
                  self.installed.stat().st_mtime > written,
                  f"...and replaces the files once it has ended ({status})")
        finally:
            for proc in (program, runner):
                if proc is not None and proc.poll() is None:
                    proc.kill()

    def uninstall(self):
        status, _ = self.wine.run(str(self.folder / "uninstall.exe"), "/S")
        wait(lambda: not self.folder.exists() and not self.wine.uninstall_entry(),
             "the uninstaller to remove the folder and the entry")
        check(status == 0 and not self.shortcut.exists(), "uninstalled, shortcut removed")


def main():
    hermetic.enter_namespace()
    work = Path(os.environ["NEROVA_WORK_DIR"])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    with hermetic.Session(name="update-cycle",
                          artifacts_dir=os.environ.get("NEROVA_ARTIFACTS_DIR")) as session:
        wine = Wine(session, work)
        try:
            wine.start()
            cycle = Cycle(session, wine, work)
            if cycle.install_a():
                cycle.update_through_service()
                cycle.installer_waits_for_running_program()
                cycle.uninstall()
        finally:
            wine.stop()
            for name in ("standin.jsonl", "standin-2.jsonl"):
                if (work / name).exists():
                    shutil.copy(work / name, session.artifacts)
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The installer provisions the WebView2 runtime, under Wine, in the hermetic
namespaces (tests/e2e/hermetic.py): Microsoft's download host resolves to
the loopback stand-in, whose CA the prefix trusts, and a test code-signing
root (codesign_pki.py) is trusted in the prefix too.

The stand-in serves, at the bootstrapper's real address, a stand-in
bootstrapper that records how it was started and registers a runtime. The
installer (the test build, Authenticode-signed with the test publisher's
certificate) runs quietly once per case, in one prefix with no runtime:

  /UPDATE                    nothing fetched, nothing run
  offline (name unresolved)  install completes, the log says why
  unsigned, tampered, signed by another subject: fetched, never run
  signed by a "Microsoft Corporation" certificate under an untrusted root:
                             Wine does not check chain trust; reported only
  signed by "Microsoft Corporation" under the trusted root: run with
                             /silent /install, the runtime is then present
  runtime present            nothing fetched

Finally the signatures: the installer and the uninstaller it installed verify
with the test root (osslsigncode); a copy altered after signing does not.

Environment: set by tests/windows/installer/tests.cmake. Exit 77 (skip)
without root.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "e2e"))
sys.path.insert(0, str(HERE))

import hermetic  # noqa: E402
import test_update_cycle as cycle  # noqa: E402  (its Wine prefix helper and check())

DOWNLOAD_HOST = "go.microsoft.com"
DOWNLOAD_PATH = "/fwlink/p/"  # of https://go.microsoft.com/fwlink/p/?LinkId=2124703
SETUP_LOG = "setup.log"
check = cycle.check


def sign(source, target, pki, name):
    subprocess.run(["osslsigncode", "sign", "-certs", str(pki / f"{name}-chain.pem"),
                    "-key", str(pki / f"{name}.key"), "-h", "sha256", "-in", str(source),
                    "-out", str(target)], check=True, stdout=subprocess.DEVNULL)


def altered(source, target):
    """A copy with one byte of its code changed after signing."""
    data = bytearray(Path(source).read_bytes())
    data[len(data) // 3] ^= 0x01
    Path(target).write_bytes(data)


def verifies(path, root):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(root), "-in", str(path)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def bootstrappers(work, pki):
    """The variants served, by name."""
    standin = Path(os.environ["NEROVA_BOOTSTRAPPER_STANDIN"])
    folder = work / "bootstrappers"
    folder.mkdir()
    for name, issuer in (("microsoft", "root"), ("other", "root"),
                         ("stray-microsoft", "stray-root")):
        (pki / f"{name}-chain.pem").write_text((pki / f"{name}.pem").read_text() +
                                               (pki / f"{issuer}.pem").read_text())
        sign(standin, folder / f"{name}.exe", pki, name)
    altered(folder / "microsoft.exe", folder / "tampered.exe")
    shutil.copyfile(standin, folder / "unsigned.exe")
    return folder


class Provisioning:
    def __init__(self, session, wine, work):
        self.session, self.wine, self.work = session, wine, work
        self.installer = os.environ["NEROVA_SIGNED_INSTALLER"]
        self.record = work / "bootstrapper-runs.txt"
        self.record.touch()
        self.env = dict(wine.env, NEROVA_BOOTSTRAPPER_RECORD=cycle.win_path(self.record))
        self.served = Path(session.path("pages", DOWNLOAD_HOST)) / DOWNLOAD_PATH.strip("/")
        self.served.mkdir(parents=True)
        self.hosts = Path(session.path("etc", "hosts"))
        self.log_seen = 0
        self.folder = None

    def serve(self, path):
        shutil.copyfile(path, self.served / "index.html")

    def downloads(self):
        return [e for e in self.session.requests() if e.get("host") == DOWNLOAD_HOST]

    def runs(self):
        return [line for line in self.record.read_text(errors="replace").splitlines() if line]

    def new_log_lines(self):
        if self.folder is None or not (self.folder / SETUP_LOG).exists():
            return []
        lines = (self.folder / SETUP_LOG).read_text(errors="replace").splitlines()
        fresh, self.log_seen = lines[self.log_seen:], len(lines)
        return fresh

    def install(self, *switches):
        """One quiet install; returns the lines it added to the setup log."""
        status, _ = self.wine.run(self.installer, "/S", *switches, env=self.env)
        entry = self.wine.uninstall_entry()
        if self.folder is None and "InstallLocation" in entry:
            self.folder = self.wine.unix_path(entry["InstallLocation"])
        check(status == 0 and self.folder is not None and
              (self.folder / "nerova-vault.exe").exists(),
              f"the installer {' '.join(switches)} ends 0 with the program installed ({status})")
        lines = self.new_log_lines()
        print("      setup.log: " + " | ".join(lines), flush=True)
        return lines

    def case(self, name, served, switches=(), fetched=True, says=None):
        """Installs with `served` at the bootstrapper's address; the
        bootstrapper must not run."""
        if served is not None:
            self.serve(served)
        before_downloads, before_runs = len(self.downloads()), len(self.runs())
        lines = self.install(*switches)
        check((len(self.downloads()) > before_downloads) == fetched,
              f"{name}: the bootstrapper was {'' if fetched else 'not '}fetched")
        check(len(self.runs()) == before_runs, f"{name}: the bootstrapper was not run")
        if says is not None:
            check(any(says in line for line in lines), f"{name}: the log says {says!r}")

    def offline(self, served):
        """Microsoft's host does not resolve, as with no network."""
        saved = self.hosts.read_text()
        self.hosts.write_text("".join(line + "\n" for line in saved.splitlines()
                                      if DOWNLOAD_HOST not in line))
        try:
            self.case("offline", served, fetched=False, says="download failed")
        finally:
            self.hosts.write_text(saved)

    def untrusted_root(self, served):
        """Real Windows refuses a chain ending in a root it does not trust;
        Wine 8's WinVerifyTrust accepts it. Reported, not asserted."""
        self.serve(served)
        before = len(self.runs())
        lines = self.install()
        ran = len(self.runs()) > before
        print(f"      NOTE untrusted root: Wine {'ran' if ran else 'refused'} the bootstrapper "
              "(chain trust is not checked by Wine's WinVerifyTrust; Windows refuses it)",
              flush=True)
        if ran:
            key = ("HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\"
                   "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
            self.wine.run("reg", "delete", key, "/f")
        return lines

    def provisioned(self, served):
        self.serve(served)
        before_downloads, before_runs = len(self.downloads()), len(self.runs())
        lines = self.install()
        runs = self.runs()[before_runs:]
        check(len(self.downloads()) == before_downloads + 1, "Microsoft-signed: fetched once")
        check(len(runs) == 1 and runs[0].rstrip().endswith("/silent /install"),
              f"Microsoft-signed: run once with /silent /install: {runs}")
        check(any("installed" in line and "version 131.0.2903.112" in line for line in lines),
              "Microsoft-signed: the log reports the runtime installed")
        leftovers = list((self.wine.prefix / "drive_c").rglob("nerova-webview2-setup-*"))
        check(not leftovers, f"the downloaded bootstrapper's folder was removed: {leftovers}")

    def signatures(self, root):
        installer = Path(self.installer)
        check(verifies(installer, root), "the installer verifies with the test root")
        check(self.folder is not None and verifies(self.folder / "uninstall.exe", root),
              "the uninstaller it wrote verifies with the test root")
        altered(installer, self.work / "altered-setup.exe")
        check(not verifies(self.work / "altered-setup.exe", root),
              "an installer altered after signing is refused")


def main():
    hermetic.enter_namespace()
    work = Path(os.environ["NEROVA_WORK_DIR"])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    pki = Path(os.environ["NEROVA_CODESIGN_PKI"])
    with hermetic.Session(name="webview2-runtime", extra_hosts=(DOWNLOAD_HOST,),
                          artifacts_dir=os.environ.get("NEROVA_ARTIFACTS_DIR")) as session:
        served = bootstrappers(work, pki)
        wine = cycle.Wine(session, work)
        try:
            wine.start()
            for ca in (session.ca_cert, pki / "root.pem"):
                status, _ = wine.run(os.environ["NEROVA_TRUST_CA"], cycle.win_path(ca))
                check(status == 0, f"{Path(ca).name} is trusted in the prefix")
            run = Provisioning(session, wine, work)
            run.case("/UPDATE", served / "microsoft.exe", switches=("/UPDATE",), fetched=False)
            run.offline(served / "microsoft.exe")
            run.case("unsigned", served / "unsigned.exe", says="carries no signature")
            run.case("tampered", served / "tampered.exe", says="changed after it was signed")
            run.case("another subject", served / "other.exe",
                     says='signed by "Contoso Tools" (Contoso), not Microsoft Corporation')
            run.untrusted_root(served / "stray-microsoft.exe")
            run.provisioned(served / "microsoft.exe")
            run.case("runtime present", served / "microsoft.exe", fetched=False,
                     says="is installed; nothing to do")
            run.signatures(pki / "root.pem")
        finally:
            wine.stop()
    if cycle.failures:
        print(f"{len(cycle.failures)} failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The Windows build signs what it ships when NEROVA_AUTHENTICODE_* is set.

A second build tree of this source is configured with the test publisher's
certificate (codesign_pki.py) and builds only the runtime helper: the
program is signed by the same post-build step, and the installer and its
uninstaller are signed by the main tree's signed test installer, so nothing
else is built twice. Checked with osslsigncode and the test root:

  - unusable settings fail the configuration with the reason: a missing
    certificate file, a wrong password, an expired certificate;
  - the helper and the signed test installer verify; a copy altered after
    signing does not (the uninstaller is checked where it is installed:
    test_webview2_runtime.py);
  - the password never shows in the build's output or its files' command lines;
  - a password that turns wrong after configuring fails the build step that
    signs, and leaves no unsigned file behind;
  - scripts/release.py refuses an unsigned installer, accepts the signed one.

Environment: set by tests/windows/installer/tests.cmake.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[3]
TEST_KEY = SOURCE / "tests" / "fixtures" / "minisign" / "nerova-test.key"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          **kwargs)


def configure(tree, pfx, password_file):
    shutil.rmtree(tree, ignore_errors=True)
    return run(["cmake", "-S", str(SOURCE), "-B", str(tree), "-G", "Ninja",
                "-DCMAKE_TOOLCHAIN_FILE=" + str(SOURCE / "cmake/toolchains/mingw-w64-x86_64.cmake"),
                "-DCMAKE_BUILD_TYPE=Release", "-DNEROVA_BUILD_TESTS=OFF",
                "-DNEROVA_BUILD_BENCHMARKS=OFF",
                "-DNEROVA_WINDOWS_DEPS_PREFIX=" + os.environ["NEROVA_WINDOWS_DEPS_PREFIX"],
                "-DNEROVA_AUTHENTICODE_PFX=" + str(pfx),
                "-DNEROVA_AUTHENTICODE_PASSWORD_FILE=" + str(password_file),
                *(["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
                  if shutil.which("ccache") else [])])


def verifies(path, root):
    return run(["osslsigncode", "verify", "-CAfile", str(root), "-in", str(path)]).returncode == 0


def main():
    pki = Path(os.environ["NEROVA_CODESIGN_PKI"])
    work = Path(os.environ["NEROVA_WORK_DIR"])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    root = pki / "root.pem"
    password = work / "password.txt"
    shutil.copyfile(pki / "password.txt", password)
    secret = password.read_text().strip()
    tree = work / "build"

    for name, pfx, password_file, reason in (
            ("a missing certificate file", work / "absent.p12", password, "is not an existing file"),
            ("a wrong password", pki / "publisher.p12", pki / "wrong-password.txt", "wrong password"),
            ("an expired certificate", pki / "expired.p12", password, "has expired")):
        result = configure(tree, pfx, password_file)
        # CMake wraps a message's lines; compare with white space folded.
        check(result.returncode != 0 and reason in " ".join(result.stderr.split()),
              f"configuring with {name} fails, saying {reason!r}")

    result = configure(tree, pki / "publisher.p12", password)
    if not check(result.returncode == 0, "configuring with the test publisher's certificate"):
        print(result.stdout[-3000:] + result.stderr[-3000:])
        return 1
    built = run(["cmake", "--build", str(tree), "--target", "nerova-webview2-setup"])
    if not check(built.returncode == 0, "the runtime helper builds"):
        print(built.stdout[-5000:] + built.stderr[-3000:])
        return 1
    installers = [Path(os.environ["NEROVA_SIGNED_INSTALLER"])]
    helper = tree / "src" / "nerova-webview2-setup.exe"
    for path in (helper, *installers):
        check(verifies(path, root), f"{path.name} verifies with the test root")
    altered = work / "altered.exe"
    data = bytearray(helper.read_bytes())
    data[len(data) // 3] ^= 0x01
    altered.write_bytes(data)
    check(not verifies(altered, root), "a file altered after signing is refused")
    commands = (tree / "build.ninja").read_text(errors="replace")
    check(secret not in built.stdout + built.stderr + result.stdout + commands,
          "the password shows in no output and no build command")

    # The password changes after configuring: the next signing step fails.
    (work / "password.txt").write_text((pki / "wrong-password.txt").read_text())
    helper.unlink()
    rebuilt = run(["cmake", "--build", str(tree), "--target", "nerova-webview2-setup"])
    check(rebuilt.returncode != 0 and "wrong password" in rebuilt.stdout + rebuilt.stderr,
          "with a wrong password the build step that signs fails, saying so")
    check(not helper.exists(), "...and leaves no unsigned helper behind")

    unsigned = Path(os.environ["NEROVA_UNSIGNED_INSTALLER"])
    for installer, extra, succeeds, what in (
            (unsigned, [], False, "release.py refuses an unsigned installer"),
            (unsigned, ["--allow-unsigned"], True, "...unless told --allow-unsigned"),
            (installers[0] if installers else unsigned, [], True,
             "release.py takes the signed installer")):
        released = run([sys.executable, str(SOURCE / "scripts/release.py"), "--installer",
                        str(installer), "--version", os.environ["NEROVA_VERSION"],
                        "--secret-key", str(TEST_KEY), "--base-url", "https://example.test/r",
                        "--out", str(work / "release"), *extra])
        check((released.returncode == 0) == succeeds and
              (succeeds or "no Authenticode signature" in released.stderr), what)
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""No binary of ours loads a library from the working folder.

1. No ELF file in the build tree carries a run path (RUNPATH or RPATH) with
   an empty entry: the loader reads an empty entry as the working folder.
2. The programs and install helpers, started in a folder holding a planted
   libgcc_s.so.1 (which every C++ program needs), load the system's.
3. With LD_LIBRARY_PATH holding an empty entry, the launchers load their
   shell library from their own folder, not a planted one in the working
   folder. (An empty LD_LIBRARY_PATH entry names the working folder for
   every program's needed libraries, libgcc_s.so.1 included; that variable is
   the user's own instruction to the loader, so case 2 runs without it.)

A planted library has a constructor that writes a marker file, and the
loader's own trace (LD_DEBUG=libs) must never name the working folder.

Usage: library_loading.py <build dir> <program> <test program> <helper> <test helper>
"""

import os
import subprocess
import sys
import tempfile

PLANTED_SOURCE = r"""
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void) {
  int fd = open(MARKER, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) { write(fd, "loaded\n", 7); close(fd); }
}
"""


def elf_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
            yield path


def run_paths(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            yield line.split("[", 1)[1].rsplit("]", 1)[0]


def plant(folder, name, marker):
    source = os.path.join(folder, "planted.c")
    with open(source, "w") as f:
        f.write(PLANTED_SOURCE)
    subprocess.run(["gcc", "-shared", "-fPIC", f'-DMARKER="{marker}"', "-o",
                    os.path.join(folder, name), source], check=True)
    os.remove(source)


def start(binary, folder, extra_env):
    """Runs `binary` in `folder` without a display or a running instance; it
    gets as far as loading its libraries and ends. Its loader trace."""
    env = {"PATH": "/usr/bin:/bin", "HOME": folder, "XDG_RUNTIME_DIR": folder,
           "LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": os.path.join(folder, "trace")}
    env.update(extra_env)
    subprocess.run([binary], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    trace = ""
    for name in os.listdir(folder):
        if name.startswith("trace"):
            with open(os.path.join(folder, name), errors="replace") as f:
                trace += f.read()
            os.remove(os.path.join(folder, name))
    return trace


def main():
    build, program, test_program, helper, test_helper = sys.argv[1:6]
    missing = [p for p in (program, test_program, helper, test_helper) if not os.path.exists(p)]
    if missing:
        # A tree that builds only the suites (the sanitizer build) has no programs to start.
        print("not built in this tree: " + ", ".join(missing))
        return 77
    failures = []

    checked = 0
    for path in elf_files(build):
        checked += 1
        for entry in run_paths(path):
            if entry == "" or "::" in entry or entry.startswith(":") or entry.endswith(":"):
                failures.append(f"{path}: run path {entry!r} has an empty entry")
    print(f"run paths: {checked} ELF files checked")

    for planted, binaries, extra in (
        ("libgcc_s.so.1", (program, test_program, helper, test_helper), {}),
        ("libnerova-vault-shell.so", (program,), {"LD_LIBRARY_PATH": ":/usr/lib"}),
        ("libnerova-vault-test-shell.so", (test_program,), {"LD_LIBRARY_PATH": "/usr/lib::"}),
    ):
        for binary in binaries:
            with tempfile.TemporaryDirectory(prefix="nerova-loading-") as folder:
                marker = os.path.join(folder, "marker")
                plant(folder, planted, marker)
                trace = start(binary, folder, extra)
                label = f"{os.path.basename(binary)} with a planted {planted}"
                if os.path.exists(marker):
                    failures.append(f"{label}: the planted library was loaded")
                named = [line for line in trace.splitlines()
                         if f"file={folder}/" in line or "file=./" in line]
                if named:
                    failures.append(f"{label}: the loader looked in the working folder: {named[0]}")
                if "calling init" not in trace:
                    failures.append(f"{label}: no loader trace")
                if "shell" in planted:
                    own = os.path.join(os.path.dirname(os.path.realpath(binary)), planted)
                    if f"calling init: {own}" not in trace:
                        failures.append(f"{label}: its own {own} was not loaded")
                print(f"{label}{' ' + repr(extra) if extra else ''}: not loaded")

    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

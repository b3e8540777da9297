#!/usr/bin/python3
"""The stack protector of the Windows build under Wine, through
nerova-stack-guard-probe:

- each process gets a guard of its own: not zero, not the value the program
  is linked with, not libssp's fixed fallback, and two runs differ;
- seeding it loads none of the CryptoAPI's DLLs (rsaenh, crypt32, bcrypt);
- a stack buffer overrun ends the process at once with the status of a
  failed stack cookie check.

    test_stack_guard.py <wine-run.sh> <nerova-stack-guard-probe.exe>
"""
import os
import re
import subprocess
import sys
import unittest

WINE_RUN, PROBE = sys.argv[1], sys.argv[2]
LINKED_VALUE = 0x2F8A46C1D35EB097  # stack_guard.cpp's value before the seed
LIBSSP_FALLBACK = 0xFF0A000000000000  # what libssp falls back to without random bytes
STACK_BUFFER_OVERRUN = 0xC0000409
CRYPTO_DLLS = ("rsaenh", "crypt32", "bcrypt")


def probe(*args, env=None):
    # Never pipes for stdin: Wine's own processes would inherit them.
    done = subprocess.run([WINE_RUN, PROBE, *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.strip(), done.stderr


class StackGuard(unittest.TestCase):
    def test_each_process_seeds_a_guard_of_its_own(self):
        guards = []
        for _ in range(2):
            status, out, err = probe("guard")
            self.assertEqual(status, 0, err)
            self.assertRegex(out, r"^[0-9a-f]{16}$")
            guards.append(int(out, 16))
        for guard in guards:
            self.assertNotIn(guard, (0, LINKED_VALUE, LIBSSP_FALLBACK))
        self.assertNotEqual(guards[0], guards[1])

    def test_seeding_loads_no_cryptoapi_dll(self):
        env = dict(os.environ, NEROVA_WINEDEBUG="+loaddll")
        status, _, trace = probe("guard", env=env)
        self.assertEqual(status, 0, trace)
        loaded = {name.lower() for name in
                  re.findall(r"Loaded L\"[^\"]*\\\\([^\\\\\"]+)\.dll\"", trace, re.IGNORECASE)}
        self.assertIn("kernel32", loaded, trace)  # the trace is on
        self.assertFalse(loaded & set(CRYPTO_DLLS), sorted(loaded))

    def test_an_overrun_ends_the_process_with_the_fail_fast_status(self):
        status, out, err = probe("status", "smash")
        self.assertEqual(status, 0, err)
        self.assertEqual(int(out, 16), STACK_BUFFER_OVERRUN, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

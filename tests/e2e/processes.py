"""Process handling for the hermetic runner: every child in its own process
group, every wait bounded, and a final sweep of the PID namespace."""

import errno
import os
import signal
import subprocess
import time


class RunnerError(RuntimeError):
    pass


def wait_until(check, timeout, what, alive=None, interval=0.1):
    """Poll check() until it is true; fail after `timeout` seconds or as soon
    as the process `alive` has ended."""
    deadline = time.monotonic() + timeout
    while True:
        if check():
            return
        if alive is not None and alive.poll() is not None:
            raise RunnerError(f"waiting for {what}: process ended with status {alive.returncode}")
        if time.monotonic() >= deadline:
            raise RunnerError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def sleep_while_alive(proc, seconds):
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        pass


def _signal_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass
    except PermissionError:
        proc.send_signal(sig)


def kill_group(proc, grace=5.0):
    """SIGTERM the process group, SIGKILL it after `grace` seconds; returns
    the leader's exit status."""
    if proc.poll() is None:
        _signal_group(proc, signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    # Members of the group may outlive the leader.
    _signal_group(proc, signal.SIGKILL)
    try:
        return proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        return None


class Group:
    """The processes of one run, stopped in reverse order of start."""

    def __init__(self):
        self._procs = {}
        self._logs = []

    def spawn(self, name, argv, env, log_dir):
        unique = name
        n = 2
        while unique in self._procs:
            unique = f"{name}-{n}"
            n += 1
        log = open(os.path.join(log_dir, unique + ".log"), "wb")
        self._logs.append(log)
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        proc.name = unique
        self._procs[unique] = proc
        return proc

    def __getitem__(self, name):
        return self._procs[name]

    def stop_all(self, grace=5.0):
        for proc in reversed(list(self._procs.values())):
            kill_group(proc, grace)
        self._procs.clear()
        for log in self._logs:
            log.close()
        self._logs.clear()


def sweep_namespace(grace=3.0):
    """As process 1 of a PID namespace, end every other process in it and reap
    them, so nothing outlives the run (web processes, an auto-started bus)."""
    if os.getpid() != 1:
        return

    def others():
        return [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) != 1]

    def reap():
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return

    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in others():
            try:
                os.kill(pid, sig)
            except OSError as error:
                if error.errno != errno.ESRCH:
                    raise
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            reap()
            if not others():
                return
            time.sleep(0.05)

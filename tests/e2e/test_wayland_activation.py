#!/usr/bin/python3
"""On Wayland, a later launch started by a launcher with an activation token
brings the running vault window to the front: the running instance hands the
token to GDK and presents its window, GDK activates the surface through
xdg_activation_v1, and the compositor moves keyboard focus to it. Without a
token, with a made-up one or with one already spent, the compositor keeps
focus where it is.

The compositor is sway, headless, with focus_on_window_activation set to
focus (its default only marks the window urgent). The launcher is a GTK 3
window (wayland_launcher.py) that starts the later launch through GIO when a
key is pressed in it; the key press comes from a virtual keyboard (wtype), so
the token the compositor hands out names a real input event."""

import glob
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import e2e_case  # noqa: E402
import hermetic  # noqa: E402
import processes  # noqa: E402

TOOLS = ("sway", "swaymsg", "wtype", "setpriv")
LAUNCHER = os.path.join(HERE, "wayland_launcher.py")
# The launcher needs Debian's GTK 3 bindings, whatever Python runs the test.
LAUNCHER_PYTHON = "/usr/bin/python3"
VAULT_APP_ID = "nerova-vault"
LAUNCHER_APP_ID = "nerova-e2e-launcher"
# sway refuses to run as root; it runs as this user, its clients as root.
COMPOSITOR_USER = "nobody"
SWAY_CONFIG = """\
xwayland disable
output HEADLESS-1 resolution 1280x800
# The default, urgent, only marks a window whose activation is allowed.
focus_on_window_activation focus
"""
# How long focus is given to move where it must not.
STILL_SECONDS = 2.0


def missing_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    gtk = subprocess.run([LAUNCHER_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                         capture_output=True, timeout=30)
    if gtk.returncode != 0:
        missing.append("GTK 3 for Python")
    return missing


class Compositor:
    """sway on the headless backend, on a tmpfs of its own (its runtime
    folder) that the run's namespace takes along when it ends. Its Wayland
    socket is also bind-mounted into the run's own runtime folder: the web
    view's sandbox gives the web process only $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY."""

    def __init__(self, session):
        self.session = session
        self.root = None
        self.socket_name = None
        self.ipc = None
        self._bound = None

    def start(self):
        user = pwd.getpwnam(COMPOSITOR_USER)
        self.root = tempfile.mkdtemp(prefix=hermetic.ROOT_PREFIX + "compositor-")
        self._run(["mount", "-t", "tmpfs", "-o",
                   f"mode=0700,uid={user.pw_uid},gid={user.pw_gid},size=16m",
                   "nerova-compositor", self.root])
        config = os.path.join(self.root, "sway.conf")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        os.chown(config, user.pw_uid, user.pw_gid)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.root,
            "XDG_RUNTIME_DIR": self.root,
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }
        proc = self.session.procs.spawn(
            "sway", ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                     "sway", "-c", config], env=env, log_dir=self.session.artifacts)

        def up():
            sockets = [name for name in os.listdir(self.root)
                       if name.startswith("wayland-") and not name.endswith(".lock")]
            ipc = glob.glob(os.path.join(self.root, "sway-ipc.*.sock"))
            if not sockets or not ipc:
                return False
            self.socket_name, self.ipc = sockets[0], ipc[0]
            return self._swaymsg("-t", "get_version", check=False) is not None
        processes.wait_until(up, 15, "sway to listen", alive=proc)
        bound = self.session.path("runtime", self.socket_name)
        open(bound, "w").close()
        self._run(["mount", "--bind", os.path.join(self.root, self.socket_name), bound])
        self._bound = bound
        # The bind mount must go before the session removes its folders.
        self.session.on_stop(self._unbind)

    def _unbind(self):
        if self._bound:
            subprocess.run(["umount", self._bound], capture_output=True, timeout=10)
            self._bound = None

    def remove(self):
        """After the session stopped sway."""
        self._unbind()
        if self.root:
            subprocess.run(["umount", self.root], capture_output=True, timeout=10)
            try:
                os.rmdir(self.root)
            except OSError:
                pass
            self.root = None

    @staticmethod
    def _run(argv):
        result = subprocess.run(argv, capture_output=True, text=True, timeout=15)
        if result.returncode != 0:
            raise hermetic.RunnerError(f"{' '.join(argv)} failed: {result.stderr.strip()}")

    def _swaymsg(self, *args, check=True):
        result = subprocess.run(["swaymsg", "-s", self.ipc, "-r", *args],
                                capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            if check:
                raise hermetic.RunnerError(f"swaymsg {' '.join(args)} failed: {result.stderr.strip()}")
            return None
        return json.loads(result.stdout)

    def client_env(self):
        """What a Wayland client of this compositor needs over the session's
        environment (which is an X11 one)."""
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": self.socket_name,
                "DISPLAY": None, "XAUTHORITY": None}

    def tree(self):
        return self._swaymsg("-t", "get_tree")

    def views(self):
        """Every window: app_id, pid, focused, urgent."""
        found = []

        def walk(node):
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found.append({key: node.get(key) for key in ("app_id", "pid", "name", "focused", "urgent")})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.tree())
        return found

    def focused(self):
        """The app_id of the window with keyboard focus, or None."""
        return next((v["app_id"] for v in self.views() if v["focused"]), None)

    def press_key(self, key="Return"):
        """One key press and release from a virtual keyboard that lives only
        as long as wtype runs; the pauses let the focused client bind the new
        keyboard before the key comes."""
        subprocess.run(["wtype", "-s", "400", "-k", key, "-s", "300"], timeout=15, capture_output=True,
                       env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                            "XDG_RUNTIME_DIR": self.root, "WAYLAND_DISPLAY": self.socket_name})


class WaylandActivationTests(e2e_case.SessionCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.compositor = Compositor(cls.session)
        try:
            cls.compositor.start()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.wrapper = cls.session.path("launched.sh")
        with open(cls.wrapper, "w") as f:
            # What GIO starts for the launcher: writes down the token it was
            # given, hands it to the program under the name $HAND_ON_AS, and
            # notes the program's exit status.
            f.write('#!/bin/sh\n'
                    'given_startup_id=${DESKTOP_STARTUP_ID-}\n'
                    'given_activation_token=${XDG_ACTIVATION_TOKEN-}\n'
                    'token=${XDG_ACTIVATION_TOKEN:-${DESKTOP_STARTUP_ID-}}\n'
                    'unset DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN\n'
                    'export "$HAND_ON_AS=$token"\n'
                    f'"{cls.program}"\n'
                    'status=$?\n'
                    '{ printf "DESKTOP_STARTUP_ID=%s\\n" "$given_startup_id"\n'
                    '  printf "XDG_ACTIVATION_TOKEN=%s\\n" "$given_activation_token"\n'
                    '  printf "status=%s\\n" "$status"; } > "$LAUNCH_REPORT.tmp"\n'
                    'mv "$LAUNCH_REPORT.tmp" "$LAUNCH_REPORT"\n')
        os.chmod(cls.wrapper, 0o755)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.compositor.remove()

    def wayland_env(self, extra=None):
        env = self.compositor.client_env()
        env.update(extra or {})
        return env

    def record(self, name, launch=None):
        """The compositor's view of the windows, and what the launch was
        given, kept with the artifacts."""
        with open(os.path.join(self.session.artifacts, name + ".json"), "w") as f:
            json.dump({"windows": self.compositor.views(), "launch": launch}, f, indent=2)

    def launcher(self, report, hand_on_as="DESKTOP_STARTUP_ID"):
        """A launcher window in front, with keyboard focus (the one before
        is closed); it starts the program (through the wrapper) on a key
        press."""
        if getattr(self, "_launcher", None) is not None:
            processes.kill_group(self._launcher)
        env = self.wayland_env({"LAUNCH_REPORT": report, "HAND_ON_AS": hand_on_as})
        proc = self._launcher = self.session.launch([LAUNCHER_PYTHON, LAUNCHER, self.wrapper],
                                                    name="launcher", env=env)
        self.addCleanup(processes.kill_group, proc)
        processes.wait_until(lambda: "ready" in self.output(proc), 20, "the launcher's window", alive=proc)
        self.assertEqual(e2e_case.poll(self.compositor.focused, lambda f: f == LAUNCHER_APP_ID),
                         LAUNCHER_APP_ID, "precondition: the launcher has focus")
        return proc

    def output(self, proc):
        with open(os.path.join(self.session.artifacts, proc.name + ".log"), errors="replace") as f:
            return f.read()

    def launch_from_launcher(self, case, hand_on_as):
        """A key press in a fresh launcher, which starts the later launch;
        returns what the launch was given and how it ended."""
        report = self.session.path(f"launch-{case}.txt")
        proc = self.launcher(report, hand_on_as)
        for _ in range(3):  # a key sent before the launcher bound the keyboard is lost
            self.compositor.press_key()
            if e2e_case.poll(lambda: "launched" in self.output(proc), timeout=3):
                break
        self.assertIn("launched", self.output(proc).splitlines(), "the launcher started the program")
        processes.wait_until(lambda: os.path.exists(report), 15, "the later launch to end", alive=proc)
        with open(report) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)

    def later_launch_in_place(self, env):
        """A later launch started outside any launcher (as from a terminal)
        while the launcher has focus."""
        proc = self.session.launch([self.program], name="later", env=self.wayland_env(env))
        try:
            status = proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            processes.kill_group(proc)
            status = None
        self.assertEqual(status, 0, "the later launch must end with status 0")

    def assert_focus_stays_on_launcher(self):
        focus = e2e_case.poll(self.compositor.focused, lambda f: f == VAULT_APP_ID, timeout=STILL_SECONDS)
        self.assertEqual(focus, LAUNCHER_APP_ID, "the compositor keeps focus on the launcher")

    def test_launcher_token_brings_the_vault_forward(self):
        start = time.monotonic()
        app = self.launch(env=self.wayland_env(), wait=False)
        processes.wait_until(lambda: any(v["app_id"] == VAULT_APP_ID for v in self.compositor.views()),
                             60, "the vault window", alive=app.proc)
        app.wait_painted()
        self.assertEqual(e2e_case.poll(self.compositor.focused, lambda f: f == VAULT_APP_ID), VAULT_APP_ID)

        with self.subTest("without a token"):
            self.launcher(self.session.path("unused.txt"))
            env = {"XDG_ACTIVATION_TOKEN": None, "DESKTOP_STARTUP_ID": None}
            self.later_launch_in_place(env)
            self.assert_focus_stays_on_launcher()
            self.record("without-a-token", env)

        with self.subTest("with a made-up token"):
            self.launcher(self.session.path("unused.txt"))
            env = {"XDG_ACTIVATION_TOKEN": "0123456789abcdef0123456789abcdef"}
            self.later_launch_in_place(env)
            self.assert_focus_stays_on_launcher()
            self.record("made-up-token", env)

        spent = []
        # GIO 2.74 names the token DESKTOP_STARTUP_ID; newer launchers set
        # XDG_ACTIVATION_TOKEN, which the program reads first.
        for hand_on_as in ("DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"):
            with self.subTest(f"launcher's token as {hand_on_as}"):
                given = self.launch_from_launcher(hand_on_as.lower(), hand_on_as)
                token = given.get("XDG_ACTIVATION_TOKEN") or given.get("DESKTOP_STARTUP_ID")
                self.assertTrue(token, f"the launcher gave the launch a token: {given}")
                self.assertEqual(given.get("status"), "0", "the later launch ends with status 0")
                self.assertEqual(e2e_case.poll(self.compositor.focused, lambda f: f == VAULT_APP_ID),
                                 VAULT_APP_ID, f"the vault window has focus (token {token})")
                self.assertIsNone(app.proc.poll(), "the running instance keeps running")
                self.record("launcher-token-" + hand_on_as.lower(), dict(given, handed_on_as=hand_on_as))
                spent.append(token)

        with self.subTest("with a spent token"):
            self.assertTrue(spent, "a token from the launcher")
            self.launcher(self.session.path("unused.txt"))
            env = {"XDG_ACTIVATION_TOKEN": spent[0]}
            self.later_launch_in_place(env)
            self.assert_focus_stays_on_launcher()
            self.record("spent-token", env)

        print(f"wayland activation cases took {time.monotonic() - start:.1f} s", flush=True)


if __name__ == "__main__":
    missing = missing_tools()
    if missing:
        print(f"{', '.join(missing)} not found (packages sway, wtype, util-linux, python3-gi, "
              "gir1.2-gtk-3.0); skipping", file=sys.stderr)
        sys.exit(hermetic.SKIP_EXIT_CODE)
    sys.exit(e2e_case.main(WaylandActivationTests))

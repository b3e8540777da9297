"""The X display of a hermetic run: a private Xvfb with a window manager, or
the caller's own display.

Reaching the caller's display from inside a private network namespace: X
clients on Linux try the abstract socket "@/tmp/.X11-unix/X<n>" first, and
abstract sockets belong to the network namespace, so that attempt fails in
here. They then fall back to the path socket /tmp/.X11-unix/X<n>, which is a
file and is reachable from any network namespace. So only a local display
(":<n>") whose server also listens on the path socket can be used; a TCP
display (ssh forwarding, "host:<n>") cannot.
"""

import errno
import os
import pwd
import re
import secrets
import socket
import subprocess
import time

from processes import RunnerError, wait_until

SOCKET_DIR = "/tmp/.X11-unix"
SCREEN = "1920x1080x24"
# Far from the numbers desktops and other test runs usually take.
FIRST_DISPLAY, LAST_DISPLAY = 90, 189


WINDOW_TITLE = "Nerova Vault"


class XClient:
    """X clients (xdotool, xwininfo, import) run against a run's display;
    mixed into the session, which provides app_env() and artifacts."""

    def x(self, *args, timeout=15, check=True):
        """Run an X client (xdotool, xwininfo, ...) against the run's display."""
        result = subprocess.run(list(args), env=self.app_env(), capture_output=True,
                                text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RunnerError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def find_windows(self, title, pid=None, regex=False):
        pattern = title if regex else "^" + _regex_escape(title) + "$"
        argv = ["xdotool", "search", "--onlyvisible", "--name", pattern]
        if pid is not None:
            argv[2:2] = ["--pid", str(pid)]
        return [int(w) for w in self.x(*argv, check=False).split()]

    def wait_for_window(self, title=WINDOW_TITLE, timeout=60, proc=None, regex=False):
        found = []

        def check():
            found[:] = self.find_windows(title, regex=regex)
            return bool(found)
        wait_until(check, timeout, f"a window titled {title!r}", alive=proc)
        return found[0]

    def geometry(self, window):
        """Size and position of the X window itself (the client area the
        window manager frames), as a dict of ints."""
        out = self.x("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k.lower(): int(v) for k, v in values.items() if v.lstrip("-").isdigit()}

    def window_name(self, window):
        return self.x("xdotool", "getwindowname", str(window)).rstrip("\n")

    def activate(self, window, timeout=15):
        """Ask the window manager to make `window` the active one. A request
        that arrives while it is still taking a new window in can be lost, so
        it is sent again until the window is active (or `timeout` passes:
        callers check the outcome themselves)."""
        deadline = time.monotonic() + timeout
        while True:
            self.x("xdotool", "windowactivate", str(window), check=False)
            resent = time.monotonic() + 1.0
            while time.monotonic() < min(resent, deadline):
                if self.x("xdotool", "getactivewindow", check=False).strip() == str(window):
                    break
                time.sleep(0.05)
            else:
                if time.monotonic() < deadline:
                    continue
            break
        self.x("xdotool", "windowfocus", "--sync", str(window), check=False)

    def keys(self, window, *keys, delay_ms=120, activate=True):
        """Type keys as real input events into the focused window. Focus is
        set once, before the first key: moving it while a menu is open would
        take the menu's grab away."""
        if activate:
            self.activate(window)
        for key in keys:
            self.x("xdotool", "key", "--clearmodifiers", key)
            time.sleep(delay_ms / 1000)

    def open_menu(self, window):
        """Open the window's menu bar from the keyboard (F10)."""
        self.keys(window, "F10")
        time.sleep(0.4)

    def choose_menu_item(self, window, position):
        """Open the menu bar with F10 and choose its first or last item. The
        menu opens with nothing selected; Down selects the first item, Up
        wraps round to the last."""
        self.open_menu(window)
        self.keys(window, "Down" if position == "first" else "Up", "Return", activate=False)

    def screenshot(self, name, window=None):
        """Save the screen, or only the given window, as <artifacts>/<name>.png.
        A window is cut out of the root image, so what is shown is what the
        user sees, compositor and all."""
        target = os.path.join(self.artifacts, name + ".png")
        argv = ["import", "-window", "root"]
        if window is not None:
            g = self.geometry(window)
            argv += ["-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}", "+repage"]
        self.x(*argv, target, timeout=30)
        return target



def _regex_escape(text):
    return "".join("\\" + c if c in r".^$*+?()[]{}|\\" else c for c in text)



class Display:
    def __init__(self, env, description, server=None, number=None):
        self.env = env
        self.description = description
        self.server = server
        self.number = number

    def describe(self):
        return self.description

    def close(self):
        # Xvfb removes its lock and socket when it ends normally; after a
        # SIGKILL they would stay and burn the number. Only a lock that still
        # names our server is ours to remove.
        if self.server is None:
            return
        lock = f"/tmp/.X{self.number}-lock"
        try:
            with open(lock) as f:
                ours = f.read().strip() == str(self.server.pid)
        except OSError:
            return
        if ours:
            for leftover in (lock, f"{SOCKET_DIR}/X{self.number}"):
                try:
                    os.unlink(leftover)
                except FileNotFoundError:
                    pass


def _x_ok(env, timeout=5):
    try:
        return subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=timeout).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def _socket_live(number):
    path = f"{SOCKET_DIR}/X{number}"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(2)
        try:
            s.connect(path)
            return True
        except OSError as error:
            if error.errno in (errno.ECONNREFUSED, errno.ENOENT):
                return False
            return True


def host_display():
    """The caller's display when it is local and answers from in here; else None."""
    name = os.environ.get("DISPLAY", "")
    match = re.fullmatch(r"(?:unix)?:(\d+)(?:\.\d+)?", name)
    if not match or not os.path.exists(f"{SOCKET_DIR}/X{match.group(1)}"):
        return None
    candidates = [os.environ.get("XAUTHORITY")]
    sudo_user = os.environ.get("SUDO_USER")
    if sudo_user:
        try:
            candidates.append(os.path.join(pwd.getpwnam(sudo_user).pw_dir, ".Xauthority"))
        except KeyError:
            pass
    candidates.append(os.path.expanduser("~/.Xauthority"))
    for auth in [c for c in candidates if c and os.path.isfile(c)] + [None]:
        env = {"DISPLAY": name, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if auth:
            env["XAUTHORITY"] = auth
        if _x_ok(env):
            env.pop("PATH")
            return Display(env, f"{name} (the caller's display, through {SOCKET_DIR}/X{match.group(1)})")
    return None


def _free_numbers():
    for number in range(FIRST_DISPLAY, LAST_DISPLAY + 1):
        lock = f"/tmp/.X{number}-lock"
        if os.path.exists(lock):
            # A lock whose server is gone and that is not brand new is stale.
            try:
                stale = not _socket_live(number) and time.time() - os.path.getmtime(lock) > 60
            except FileNotFoundError:
                stale = True
            if not stale:
                continue
            for leftover in (lock, f"{SOCKET_DIR}/X{number}"):
                try:
                    os.unlink(leftover)
                except FileNotFoundError:
                    pass
        elif os.path.exists(f"{SOCKET_DIR}/X{number}") and _socket_live(number):
            continue
        yield number


def xvfb_display(root, procs, log_dir, window_manager=True, screen=None):
    screen = screen or SCREEN
    auth = os.path.join(root, "xauthority")
    open(auth, "w").close()
    os.chmod(auth, 0o600)
    attempts = 0
    for number in _free_numbers():
        attempts += 1
        if attempts > 5:
            break
        env = {"DISPLAY": f":{number}", "XAUTHORITY": auth}
        subprocess.run(["xauth", "-f", auth, "add", f":{number}", "MIT-MAGIC-COOKIE-1",
                        secrets.token_hex(16)], check=True, capture_output=True, timeout=10)
        server = procs.spawn("xvfb", ["Xvfb", f":{number}", "-screen", "0", screen,
                                      "-nolisten", "tcp", "-auth", auth, "-noreset"],
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")}, log_dir=log_dir)
        check_env = dict(env, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
        try:
            wait_until(lambda: _x_ok(check_env, 2), 15, f"Xvfb on :{number}", alive=server)
        except RunnerError:
            continue  # another server took the number first; try the next
        display = Display(env, f":{number} (private Xvfb {screen})", server=server, number=number)
        if window_manager:
            _start_window_manager(root, procs, log_dir, check_env)
            display.description += " with openbox"
        return display
    raise RunnerError("no free X display number for Xvfb")


def _start_window_manager(root, procs, log_dir, env):
    wm_env = dict(env, HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"))
    wm = procs.spawn("openbox", ["openbox", "--sm-disable"], env=wm_env, log_dir=log_dir)

    def managing():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                             capture_output=True, text=True, timeout=5).stdout
        return "window id" in out
    wait_until(managing, 15, "the window manager", alive=wm)


def open_display(mode, root, procs, log_dir, screen=None):
    if mode in ("auto", "host"):
        display = host_display()
        if display is not None:
            return display
        if mode == "host":
            raise RunnerError("$DISPLAY is not a usable local display (see xdisplay.py)")
    return xvfb_display(root, procs, log_dir, screen=screen)

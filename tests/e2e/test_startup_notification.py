#!/usr/bin/python3
"""A later launch started with a startup notification id (DESKTOP_STARTUP_ID,
as a launcher sets it on X11) hands the id to the running instance, which
presents its window under it: the window carries the id (_NET_STARTUP_ID)
and the launch's user time (_NET_WM_USER_TIME from the id's _TIME part),
and the window manager brings it in front."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_case  # noqa: E402


def server_time():
    """The X server's clock: milliseconds of the monotonic clock, 32 bits."""
    return int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1000) & 0xFFFFFFFF


class StartupNotificationTests(e2e_case.LaterLaunchCase):

    def prop(self, window, name):
        """A property's value as xprop prints it after '=', or None."""
        out = self.session.x("xprop", "-id", str(window), name, check=False)
        return out.split("=", 1)[1].strip() if "=" in out else None

    def user_time(self, window):
        # GTK keeps the user time on a window of its own, named on the toplevel.
        holder = self.prop(window, "_NET_WM_USER_TIME_WINDOW")
        if holder is not None:
            window = int(holder.split("#", 1)[-1].strip(), 16)
        value = self.prop(window, "_NET_WM_USER_TIME")
        return int(value) if value is not None else None

    def test_covered_window_comes_forward_under_the_launch_id(self):
        app = self.launch()
        self.session.activate(app.window)
        for case, make_id in (("X11 id", lambda t: f"launcher-{os.getpid()}-host-nerova_TIME{t}"),
                              ("activation token", lambda t: f"e2e-token-{t}_TIME{t}")):
            with self.subTest(case):
                self.cover(app.window)
                launched_at = server_time()
                startup_id = make_id(launched_at)
                env = ({"DESKTOP_STARTUP_ID": startup_id} if case == "X11 id"
                       else {"XDG_ACTIVATION_TOKEN": startup_id})
                self.run_later_launch(env=env)
                self.assertEqual(e2e_case.poll(self.active_window, lambda w: w == app.window),
                                 app.window, "the vault window is the active one")
                self.assertEqual(self.prop(app.window, "_NET_STARTUP_ID"), f'"{startup_id}"')
                self.assertEqual(self.user_time(app.window), launched_at,
                                 "the launch's time is the window's user time")
        self.session.screenshot("forward")

    def test_window_in_front_takes_the_id_and_stays(self):
        app = self.launch()
        self.session.activate(app.window)
        self.assertEqual(e2e_case.poll(self.active_window, lambda w: w == app.window), app.window)
        startup_id = f"in-front-{os.getpid()}_TIME{server_time()}"
        self.run_later_launch(env={"DESKTOP_STARTUP_ID": startup_id})
        # Named even though nothing moved: that is what ends the launch's
        # startup feedback.
        self.assertEqual(e2e_case.poll(lambda: self.prop(app.window, "_NET_STARTUP_ID"),
                                       lambda v: v == f'"{startup_id}"'), f'"{startup_id}"')
        self.assertEqual(self.active_window(), app.window)


if __name__ == "__main__":
    sys.exit(e2e_case.main(StartupNotificationTests))

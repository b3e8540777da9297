#!/usr/bin/python3
"""Launching the program while it runs: the running vault window comes back
in front (restored if minimized, raised if covered, untouched if already in
front) and the later launch ends at once with status 0, opening nothing."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_case  # noqa: E402
import hermetic  # noqa: E402


class SingleInstanceTests(e2e_case.LaterLaunchCase):

    # -- what the window manager says ----------------------------------------

    def wm_state(self, window):
        out = self.session.x("xprop", "-id", str(window), "_NET_WM_STATE", check=False)
        return {atom.strip() for atom in out.split("=", 1)[-1].split(",")} if "=" in out else set()

    def frame_geometry(self, window):
        g = self.session.geometry(window)
        return (g["x"], g["y"], g["width"], g["height"])

    # -- the second launch ----------------------------------------------------

    def launch_again(self, app, *extra, env=None):
        """A later launch that opens no window; returns how long it ran."""
        elapsed = self.run_later_launch(*extra, env=env)
        self.assertLessEqual(set(self.session.find_windows(hermetic.WINDOW_TITLE)), {app.window},
                             "the later launch must not open a window")
        return elapsed

    # -- cases ----------------------------------------------------------------

    def test_minimized_window_is_restored_and_active(self):
        app = self.launch()
        # A later launch needs no display of its own: the running instance
        # does the showing (one started from a console or a service).
        for case, env in (("with a display", None),
                          ("without a display", {"DISPLAY": None, "WAYLAND_DISPLAY": None})):
            with self.subTest(case):
                self.session.x("xdotool", "windowminimize", "--sync", str(app.window))
                hidden = e2e_case.poll(lambda: self.wm_state(app.window),
                                       lambda s: "_NET_WM_STATE_HIDDEN" in s)
                self.assertIn("_NET_WM_STATE_HIDDEN", hidden, "precondition: the window is minimized")

                self.launch_again(app, "--some", "arguments", env=env)
                state = e2e_case.poll(lambda: self.wm_state(app.window),
                                      lambda s: "_NET_WM_STATE_HIDDEN" not in s)
                self.assertNotIn("_NET_WM_STATE_HIDDEN", state, "the window is restored")
                self.assertEqual(e2e_case.poll(self.active_window, lambda w: w == app.window),
                                 app.window, "the restored window is the active one")
                self.assertIsNone(app.proc.poll(), "the running instance keeps running")
                self.session.screenshot("restored " + case.replace(" ", "-"))

    def test_covered_window_is_raised_in_place(self):
        app = self.launch()
        self.session.activate(app.window)
        before = self.frame_geometry(app.window)
        other = self.cover(app.window)

        self.launch_again(app)
        self.assertEqual(e2e_case.poll(self.active_window, lambda w: w == app.window), app.window,
                         "the vault window is the active one")
        self.assertEqual(e2e_case.poll(self.top_client, lambda w: w == app.window), app.window,
                         "the vault window is on top")
        self.assertEqual(self.frame_geometry(app.window), before, "same size and position")
        self.assertIn(other, self.stacking(), "the other window is still there, below")
        self.session.screenshot("raised")

    def test_window_in_front_stays_as_it_is(self):
        app = self.launch()
        self.session.activate(app.window)
        self.assertEqual(e2e_case.poll(self.active_window, lambda w: w == app.window), app.window)
        before = (self.frame_geometry(app.window), self.wm_state(app.window), self.stacking())

        for _ in range(3):
            self.launch_again(app)
        time.sleep(0.5)  # anything the hand-off changed would show by now
        after = (self.frame_geometry(app.window), self.wm_state(app.window), self.stacking())
        self.assertEqual(after, before)
        self.assertEqual(self.active_window(), app.window)


if __name__ == "__main__":
    sys.exit(e2e_case.main(SingleInstanceTests))

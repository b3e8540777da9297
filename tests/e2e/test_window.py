#!/usr/bin/python3
"""The vault window as a user meets it: what it loads first, its size and
limits, its menu in each language, and what the menu's commands do."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_case  # noqa: E402
import hermetic  # noqa: E402
import menu_image  # noqa: E402

INNER = (1160, 800)
MINIMUM = (480, 520)
PROFILE_FOLDER = "group.nerova.vault.linux"
WEB_VIEW_AGENT = "AppleWebKit"


def wait_for(read, expected, timeout=6):
    """Poll read() until it returns `expected`; returns the last value."""
    return e2e_case.poll(read, lambda value: value == expected, timeout)


def inner_size(driver):
    return tuple(driver.execute_script("return [window.innerWidth, window.innerHeight]"))


class WindowTests(e2e_case.SessionCase):

    def test_start_loads_vault_page_into_private_profile(self):
        app = self.launch()
        # The update check may reach the service first; it is not the web view.
        first = [e for e in self.session.requests()[app.first_request:]
                 if WEB_VIEW_AGENT in e["agent"]][0]
        self.assertEqual((first["method"], first["host"], first["path"], first["query"]),
                         ("GET", "vault.nerova.group", "/passwords", ""))
        profile = os.path.join(self.session.env["XDG_DATA_HOME"], PROFILE_FOLDER)
        self.assertTrue(os.path.isdir(profile), f"no web view profile at {profile}")
        self.session.screenshot("started")

    def test_title_and_client_area(self):
        app = self.launch(automation=True)
        # The page has a title of its own; the window keeps the product name.
        self.assertNotEqual(app.driver.title, hermetic.WINDOW_TITLE)
        checks = [
            ("title", lambda: self.session.window_name(app.window), hermetic.WINDOW_TITLE),
            ("web view size", lambda: inner_size(app.driver), INNER),
            ("window width", lambda: self.session.geometry(app.window)["width"], INNER[0]),
        ]
        for what, read, expected in checks:
            with self.subTest(what):
                self.assertEqual(read(), expected)

    def test_minimum_size_holds_and_window_grows(self):
        app = self.launch(automation=True)
        menu_bar = self.session.geometry(app.window)["height"] - inner_size(app.driver)[1]
        # Requested X window size -> expected web view size. The menu bar sits
        # above the web view inside the window.
        cases = [
            ((100, 100), MINIMUM),
            ((300, 900), (MINIMUM[0], 900 - menu_bar)),
            ((900, 300), (900, MINIMUM[1])),
            ((1500, 1000), (1500, 1000 - menu_bar)),
        ]
        for requested, expected in cases:
            with self.subTest(requested=requested):
                self.session.x("xdotool", "windowsize", str(app.window), *map(str, requested))
                self.assertEqual(wait_for(lambda: inner_size(app.driver), expected), expected)

    def test_menu_labels_by_language(self):
        # (case, environment, label language). The English run comes first:
        # it is the reference the others are compared with.
        cases = [
            ("en", {}, "en"),
            ("zh_CN", {"LANGUAGE": "zh_CN", "LC_ALL": "zh_CN.UTF-8"}, "zh"),
            ("zh_TW", {"LANGUAGE": "zh_TW", "LC_ALL": "zh_TW.UTF-8"}, "zh"),
            ("de_DE", {"LANGUAGE": "de_DE", "LC_ALL": "de_DE.UTF-8"}, "en"),
        ]
        english = None
        for case, env, language in cases:
            with self.subTest(case=case):
                if "LC_ALL" in env:
                    env = dict(env, **self.session.compiled_locale(env["LC_ALL"]))
                app = self.launch(env=env)
                self.assertEqual(self.session.window_name(app.window), hermetic.WINDOW_TITLE)
                labels = self.open_menu_and_read(app, f"menu-{case}")
                if english is None:
                    english = labels
                elif language == "en":
                    self.assertEqual(labels, english, "labels differ from the English menu")
                else:
                    self.assertNotEqual(labels[0], english[0], "first label is still English")
                    self.assertNotEqual(labels[1], english[1], "second label is still English")
                # The commands are the same whatever the labels say.
                self.session.keys(app.window, "Up", "Return", activate=False)
                self.assertEqual(app.proc.wait(timeout=15), 0)

    def open_menu_and_read(self, app, screenshot):
        """Open the menu with F10, keep a screenshot, and check its shape:
        a label, a separator, a label. Returns the two labels' pixels."""
        self.session.open_menu(app.window)
        popups = e2e_case.poll(lambda: menu_image.popup_windows(self.session), timeout=5)
        self.assertEqual(len(popups), 1, "expected exactly one open menu")
        time.sleep(0.3)
        shot = self.session.screenshot(screenshot)
        _, x, y, width, height = popups[0]
        rows = menu_image.gray_pixels(self.session, shot, (x, y, width, height))
        bands = menu_image.menu_rows(rows)
        self.assertEqual([kind for kind, _, _ in bands], ["text", "rule", "text"],
                         f"menu shape in {shot}")
        return tuple((width, menu_image.band_pixels(rows, b)) for b in bands if b[0] == "text")

    def test_lock_returns_to_vault_page(self):
        app = self.launch(automation=True)
        pages = [
            ("vault page", self.session.add_page("/settings/profile", "<title>Profile</title>",
                                             host="vault.nerova.group")),
            ("sign-in page", self.session.add_page("/common/oauth2/authorize", "<title>Sign in</title>",
                                               host="login.microsoftonline.com")),
            ("vault start page again", hermetic.VAULT_URL),
        ]
        for case, url in pages:
            with self.subTest(case=case):
                app.driver.get(url)
                self.assertEqual(app.driver.current_url, url)
                seen = len(self.session.requests())
                self.session.choose_menu_item(app.window, "first")
                _, entry = self.session.wait_for_request(
                    lambda e: e["path"] == "/passwords", after=seen, timeout=15, alive=app.proc)
                self.assertEqual((entry["method"], entry["host"]), ("GET", "vault.nerova.group"))
                self.assertEqual(wait_for(lambda: app.driver.current_url, hermetic.VAULT_URL),
                                 hermetic.VAULT_URL)

    def test_quit_ends_program_and_its_web_processes(self):
        app = self.launch()
        helpers = e2e_case.descendants(app.proc.pid)
        self.assertTrue(helpers, "the program started no web processes")
        self.session.choose_menu_item(app.window, "last")
        self.assertEqual(app.proc.wait(timeout=15), 0)
        self.assertEqual(self.session.find_windows(hermetic.WINDOW_TITLE), [])
        remaining = wait_for(lambda: e2e_case.alive(helpers), [], timeout=10)
        self.assertEqual([e2e_case.process_name(pid) for pid in remaining], [],
                         "processes of the program outlived it")

    def test_web_process_is_sandboxed(self):
        app = self.launch()
        ours = os.readlink("/proc/self/ns/net")
        web = [pid for pid in e2e_case.descendants(app.proc.pid)
               if e2e_case.process_name(pid).endswith("WebKitWebProcess")]
        self.assertTrue(web, "no web process found")
        for pid in web:
            self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/net"), ours,
                                "web process shares the program's network namespace")
            self.assertGreater(len(e2e_case.namespace_pids(pid)), 1,
                               "web process is not in a PID namespace of its own")


class ScaledWindowTests(e2e_case.SessionCase):
    """Sizes are logical pixels: at scale 2 the window is twice as large on
    the screen and the page still sees the same CSS size."""

    session_options = {"screen": "3840x2400x24"}

    def test_sizes_scale_with_the_display(self):
        app = self.launch(env={"GDK_SCALE": "2"}, automation=True)
        width = lambda: self.session.geometry(app.window)["width"]  # noqa: E731
        size = lambda: inner_size(app.driver)  # noqa: E731
        with self.subTest("device pixel ratio"):
            self.assertEqual(app.driver.execute_script("return window.devicePixelRatio"), 2)
        with self.subTest("at start"):
            self.assertEqual((size(), width()), (INNER, 2 * INNER[0]))
        self.session.x("xdotool", "windowsize", str(app.window), "100", "100")
        with self.subTest("at the minimum"):
            self.assertEqual((wait_for(size, MINIMUM), width()), (MINIMUM, 2 * MINIMUM[0]))


if __name__ == "__main__":
    sys.exit(e2e_case.main(WindowTests, ScaledWindowTests))

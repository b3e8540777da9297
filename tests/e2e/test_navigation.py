#!/usr/bin/python3
"""Where the web view may go, and what happens to pages' requests for new
windows: the trusted hosts load, everything else is refused before any
request leaves, and new windows go to the default browser when their
address is plain HTTPS."""

import html
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_case  # noqa: E402
import hermetic  # noqa: E402

from selenium.common.exceptions import TimeoutException  # noqa: E402

SUPABASE = hermetic.TRUSTED_HOSTS[2]
# A refused navigation never finishes; an allowed one to loopback takes far
# less than this.
REFUSAL_WAIT_SECONDS = 4

ALLOWED = [
    "https://vault.nerova.group/any/path?x=1",
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
    f"https://{SUPABASE}/auth/v1/authorize?provider=azure",
    "https://VAULT.Nerova.Group/upper-case-host",
]
REFUSED = [
    ("untrusted host", "https://untrusted.example/"),
    ("Supabase outside sign-in", f"https://{SUPABASE}/rest/v1/secrets"),
    ("plain HTTP", "http://vault.nerova.group/passwords"),
    ("other port", f"https://vault.nerova.group:{hermetic.ODD_HTTPS_PORT}/passwords"),
    ("user information", "https://someone@vault.nerova.group/passwords"),
    ("shell scheme", "nerova://localhost/"),
]
# window.open(address) -> handed to the default browser?
NEW_WINDOWS = [
    ("https://untrusted.example/article", True),
    (hermetic.VAULT_URL, True),
    ("http://untrusted.example/", False),
    (f"https://untrusted.example:{hermetic.ODD_HTTPS_PORT}/", False),
    ("nerova://localhost/", False),
]


MARKER = "https://untrusted.example/marker"


def path_of(url):
    rest = url.split("://", 1)[1]
    return "/" + rest.split("/", 1)[1].split("?", 1)[0] if "/" in rest else "/"


class NavigationTests(e2e_case.SessionCase):

    def setUp(self):
        self.app = self.launch(automation=True)
        self.driver = self.app.driver

    def test_trusted_addresses_load(self):
        for url in ALLOWED:
            with self.subTest(url=url):
                seen = len(self.session.requests())
                self.driver.get(url)
                self.assertEqual(self.driver.current_url.lower(), url.lower())
                _, entry = self.session.wait_for_request(lambda e: e["path"] == path_of(url),
                                                         after=seen, timeout=5)
                self.assertEqual(entry["host"], url.split("/")[2].lower())

    def test_other_addresses_are_refused_before_any_request(self):
        self.driver.set_page_load_timeout(REFUSAL_WAIT_SECONDS)
        for case, url in REFUSED:
            with self.subTest(case=case):
                self.driver.get(hermetic.VAULT_URL)
                seen = len(self.session.requests())
                try:
                    self.driver.get(url)
                except TimeoutException:
                    pass
                self.assertEqual(self.driver.current_url, hermetic.VAULT_URL)
                # The stand-in also answers plain HTTP and the odd port, so a
                # navigation let through by mistake would be in the log.
                self.assertEqual([e for e in self.session.requests()[seen:]
                                  if e["path"] == path_of(url)], [])

    def test_new_windows_go_to_the_default_browser(self):
        # Clicked links with target=_blank and window.open from a click: the
        # web view asks for a new window only with a user gesture, which a
        # WebDriver click is.
        links = "".join(
            f'<p><a id="link-{i}" target="_blank" href="{html.escape(url)}">link {i}</a>'
            f'<button id="open-{i}" onclick="window.open({html.escape(json.dumps(url))})">'
            f"open {i}</button></p>"
            for i, url in enumerate([u for u, _ in NEW_WINDOWS] + [MARKER]))
        page = self.session.add_page("/new-windows", f"<!doctype html><title>new windows</title>{links}",
                                     host="vault.nerova.group")
        self.driver.get(page)
        marker_index = len(NEW_WINDOWS)
        for how in ("link", "open"):
            for index, (url, handed_over) in enumerate(NEW_WINDOWS):
                with self.subTest(how=how, url=url):
                    before = len(self.session.opened_in_browser())
                    self.driver.find_element("id", f"{how}-{index}").click()
                    # Followed by a plain HTTPS address that is handed over in
                    # order: once it arrives, the first click has had its turn.
                    self.driver.find_element("id", f"{how}-{marker_index}").click()
                    opened = e2e_case.poll(
                        lambda: self.session.opened_in_browser()[before:],
                        lambda urls: MARKER in urls, timeout=10)
                    self.assertEqual(opened, [url, MARKER] if handed_over else [MARKER])
                    self.assertEqual(len(self.driver.window_handles), 1, "a second window appeared")
                    self.assertEqual(self.driver.current_url, page)

if __name__ == "__main__":
    sys.exit(e2e_case.main(NavigationTests))

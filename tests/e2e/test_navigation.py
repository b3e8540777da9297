#!/usr/bin/python3
"""Where the web view may go, and what happens to pages' requests for new
windows: the trusted hosts load, everything else is refused before any
request leaves, and new windows go to the default browser when their
address is plain HTTPS. Checked both for addresses the program is told to
load and for what a page on the vault host tries by itself (script, frames,
forms, links, window.open, server redirects)."""

import html
import json
import os
import sys
import urllib.parse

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
    ("about:blank", "about:blank"),
    ("data: URL", "data:text/html,<p>data page"),
]
VAULT_HOST = hermetic.TRUSTED_HOSTS[0]
UNTRUSTED = f"https://{hermetic.UNTRUSTED_HOST}"
ODD_PORT = f"https://{hermetic.UNTRUSTED_HOST}:{hermetic.ODD_HTTPS_PORT}"
SIGN_IN = ALLOWED[2]
# After a refusal nothing happens that a test could wait for; a request let
# through by mistake reaches the loopback service well within this.
SETTLE_SECONDS = 2
# The program's own update checks share the log with the web view's requests.
UPDATER_AGENT = "nerova-vault-updater/"


def run_script(code, element="go"):
    return f'<button id="{element}" onclick="{html.escape(code)}">{element}</button>'


def go_to(url):
    return run_script(f"location.href = {json.dumps(url)}")


def open_window(url):
    return run_script(f"window.open({json.dumps(url)})")


def blank_link(url):
    return f'<a id="go" target="_blank" href="{html.escape(url)}">go</a>'


def submit_form(method, url):
    return (f'<form method="{method}" action="{html.escape(url)}">'
            '<input name="secret" value="hunter2"><button id="go">go</button></form>')


IFRAME = run_script("const f = document.createElement('iframe'); "
                    f"f.src = {json.dumps(UNTRUSTED + '/framed')}; document.body.append(f)")
REDIRECT = (f"https://{VAULT_HOST}/redirect?to="
            + urllib.parse.quote(UNTRUSTED + "/redirected", safe=""))

# What a page on the vault host tries, one attempt per fresh page:
# (case, the element clicked, addresses handed to the default browser,
#  (host, path) of every request that reaches the network, where the view
#  ends up: None for "stays on the page").
PAGE_ATTEMPTS = [
    ("script to untrusted host", go_to(UNTRUSTED + "/script"), [], [], None),
    ("script to about:blank", go_to("about:blank"), [], [], None),
    # WebKit refuses a page's own top-level data: navigations before asking
    # the program; the program's refusal of data: is seen in the load above.
    ("script to data: URL", go_to("data:text/html,<p>data page"), [], [], None),
    ("script to Supabase sign-in", go_to(SIGN_IN), [], [(SUPABASE, "/auth/v1/authorize")], SIGN_IN),
    ("script to Supabase data API", go_to(f"https://{SUPABASE}/rest/v1/secrets"), [], [], None),
    # The first hop is the vault's own; the redirect's target is decided
    # like any navigation.
    ("server redirect to untrusted host", go_to(REDIRECT), [], [(VAULT_HOST, "/redirect")], None),
    # WebKitGTK asks about sub-frame navigations too and cannot say which
    # frame is meant, so frames are held to the same hosts.
    ("iframe on untrusted host", IFRAME, [], [], None),
    ("form GET to untrusted host", submit_form("get", UNTRUSTED + "/form-get"), [], [], None),
    ("form POST to untrusted host", submit_form("post", UNTRUSTED + "/form-post"), [], [], None),
    # New windows: plain HTTPS goes to the default browser, whatever the
    # host; nothing else goes anywhere. The web view asks for one only with
    # a user gesture, which a WebDriver click is.
    ("_blank link to untrusted host", blank_link(UNTRUSTED + "/article"), [UNTRUSTED + "/article"], [], None),
    ("_blank link to vault", blank_link(hermetic.VAULT_URL), [hermetic.VAULT_URL], [], None),
    ("_blank link over http", blank_link("http://untrusted.example/"), [], [], None),
    ("_blank link to odd port", blank_link(ODD_PORT + "/"), [], [], None),
    ("_blank link to shell scheme", blank_link("nerova://localhost/"), [], [], None),
    ("window.open on allowed host", open_window(ALLOWED[1]), [ALLOWED[1]], [], None),
    ("window.open on untrusted host", open_window(UNTRUSTED + "/article"), [UNTRUSTED + "/article"], [], None),
    ("window.open over http", open_window("http://untrusted.example/"), [], [], None),
    ("window.open to odd port", open_window(ODD_PORT + "/"), [], [], None),
    ("window.open to shell scheme", open_window("nerova://localhost/"), [], [], None),
]
# Opened after each attempt that leaves the page in place: handed over in
# order, so once it has arrived the attempt has had its turn.
BARRIER = UNTRUSTED + "/barrier"

def path_of(url):
    """The path a request for `url` would log; None for addresses that never
    reach the network."""
    if "://" not in url:
        return None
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

    def test_what_a_page_tries(self):
        for index, (case, trigger, handed_over, reaches, lands) in enumerate(PAGE_ATTEMPTS):
            with self.subTest(case=case):
                barrier = f"{BARRIER}/{index}"
                page = self.session.add_page(
                    f"/attempt/{index}",
                    f"<!doctype html><title>attempt {index}</title>{trigger}"
                    + run_script(f"window.open({json.dumps(barrier)})", "barrier"),
                    host=VAULT_HOST)
                self.driver.get(page)
                # Set from outside: a reload of the same address would lose it.
                self.driver.execute_script("window.__stay = arguments[0]", case)
                seen = len(self.session.requests())
                opened_before = len(self.session.opened_in_browser())
                self.driver.find_element("id", "go").click()
                if lands is None:
                    self.driver.find_element("id", "barrier").click()
                    opened = e2e_case.poll(lambda: self.session.opened_in_browser()[opened_before:],
                                           lambda urls: barrier in urls, timeout=10)
                    self.assertEqual(opened, handed_over + [barrier])
                requests = e2e_case.poll(
                    lambda: [(e["host"], e["path"]) for e in self.session.requests()[seen:]
                             if not e["agent"].startswith(UPDATER_AGENT)],
                    lambda got: len(got) > len(reaches), timeout=SETTLE_SECONDS)
                self.assertEqual(requests, reaches)
                self.assertEqual(len(self.driver.window_handles), 1, "a second window appeared")
                if lands is None:
                    self.assertEqual(self.driver.current_url, page)
                    self.assertEqual(self.driver.execute_script("return window.__stay"), case)
                else:
                    self.assertEqual(e2e_case.poll(lambda: self.driver.current_url,
                                                   lambda url: url == lands), lands)
                    self.assertEqual(self.session.opened_in_browser()[opened_before:], handed_over)


if __name__ == "__main__":
    sys.exit(e2e_case.main(NavigationTests))

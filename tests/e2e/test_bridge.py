#!/usr/bin/python3
"""What page script can reach of the shell: every bridge request is refused
with the shell's own texts, the message channel cannot be swapped out, and
the shell's scheme serves its start page for any path."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_case  # noqa: E402
import hermetic  # noqa: E402


START_PAGE_TITLE = "Nerova Vault"
SHELL_ORIGIN = "nerova://localhost"

OVER_ONE_MIB = "app:version with a payload over 1 MiB"

# Request name -> the text the calling script must receive. Calls beyond the
# bridge's limits (empty or 257-byte names, over 1 MiB) are answered too.
REFUSALS = [
    ("app:version", "Command app:version not allowed by ACL"),
    ("updater:check", "Command updater:check not allowed by ACL"),
    ("updater:download_and_install", "Command updater:download_and_install not allowed by ACL"),
    ("window:close", "Command window:close not allowed by ACL"),
    ("no_such_thing", "Command no_such_thing not found"),
    ("app:no_such_thing", "Command app:no_such_thing not found"),
    ("", "Command  not found"),
    ("a" * 257, "Command " + "a" * 257 + " not found"),
    (OVER_ONE_MIB, "Command app:version not allowed by ACL"),
]

# Runs in the page; settles with {name: {settled, type, text}} for each name.
INVOKE_ALL = """
async function invokeAll(names) {
  const out = {};
  for (const name of names) {
    try {
      const value = name === %s
          ? await window.__NEROVA__.invoke("app:version", {pad: "p".repeat(1 << 20)})
          : await window.__NEROVA__.invoke(name);
      out[name] = {settled: "resolved", type: typeof value, text: String(value)};
    } catch (error) {
      out[name] = {settled: "rejected", type: typeof error, text: String(error)};
    }
  }
  return out;
}
""" % json.dumps(OVER_ONE_MIB)

BRIDGE_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bridge check</title></head>
<body><p>bridge check</p>
<script>
%s
window.__results = null;
invokeAll(%s).then(out => { window.__results = out; },
                   error => { window.__results = {error: String(error)}; });
</script></body></html>
"""

# Attempts to replace or disarm the message channel; after each one it must
# still be the same object with a working postMessage.
IPC_ATTEMPTS = [
    ("assignment", "window.ipc = 1;"),
    ("defineProperty", "Object.defineProperty(window, 'ipc', {value: 1});"),
    ("delete", "delete window.ipc;"),
    ("replace postMessage", "window.ipc.postMessage = null;"),
    ("redefine postMessage", "Object.defineProperty(window.ipc, 'postMessage', {value: 1});"),
]


class BridgeTests(e2e_case.SessionCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        names = json.dumps([name for name, _ in REFUSALS])
        for host in (hermetic.TRUSTED_HOSTS[0], hermetic.TRUSTED_HOSTS[1]):
            cls.session.add_page("/bridge-check", BRIDGE_PAGE % (INVOKE_ALL, names), host=host)

    def setUp(self):
        self.app = self.launch(automation=True)
        self.driver = self.app.driver

    def page_results(self):
        results = e2e_case.poll(lambda: self.driver.execute_script("return window.__results"),
                                timeout=15)
        self.assertIsNotNone(results, "the page's bridge calls did not settle")
        return results

    def check_refusals(self, results):
        for name, text in REFUSALS:
            with self.subTest(request=name):
                self.assertEqual(results.get(name),
                                 {"settled": "rejected", "type": "string", "text": text})

    def test_requests_from_remote_pages_are_refused(self):
        for host in (hermetic.TRUSTED_HOSTS[0], hermetic.TRUSTED_HOSTS[1]):
            with self.subTest(host=host):
                self.driver.get(f"https://{host}/bridge-check")
                self.check_refusals(self.page_results())

    def test_message_channel_cannot_be_replaced(self):
        for case, attempt in IPC_ATTEMPTS:
            with self.subTest(attempt=case):
                self.driver.get(hermetic.VAULT_URL)
                outcome = self.driver.execute_script("""
                    const before = window.ipc;
                    try { %s } catch (error) {}
                    return [window.ipc === before, typeof window.ipc,
                            typeof (window.ipc && window.ipc.postMessage)];
                """ % attempt)
                self.assertEqual(outcome, [True, "object", "function"])


class ShellSchemeTests(e2e_case.SessionCase):
    """The shell's own scheme, seen through the shell probe: the program's
    configuration, assets and permissions on the real GTK backend, with a
    window that may go anywhere (the vault window's policy refuses the
    scheme, so the vault program never shows it)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program = os.environ.get("NEROVA_SHELL_PROBE_BIN") or cls.program.replace(
            os.path.join("src", "nerova-vault"), os.path.join("tests", "program", "nerova-shell-probe"))

    def setUp(self):
        self.app = self.launch(automation=True, wait=False)
        self.driver = self.app.driver

    def open_start_page(self, path):
        self.driver.get(SHELL_ORIGIN + path)
        self.assertTrue(self.driver.current_url.startswith(SHELL_ORIGIN), self.driver.current_url)

    def test_requests_from_start_page_are_refused(self):
        self.open_start_page("/")
        self.assertEqual(self.driver.title, START_PAGE_TITLE)
        self.driver.set_script_timeout(15)
        results = self.driver.execute_async_script(
            INVOKE_ALL + "invokeAll(arguments[0]).then(arguments[arguments.length - 1]);",
            [name for name, _ in REFUSALS])
        BridgeTests.check_refusals(self, results)

    def test_shell_scheme_serves_start_page_for_any_path(self):
        paths = ["/", "/index.html", "/index", "/a/b/", "/%69ndex.html", "/no/such/page.html"]
        for path in paths:
            with self.subTest(path=path):
                self.open_start_page(path)
                page = self.driver.execute_script(
                    "return [document.title, document.documentElement.lang,"
                    " document.body.children.length, document.body.textContent.trim(),"
                    " document.scripts.length]")
                self.assertEqual(page, [START_PAGE_TITLE, "en", 0, "", 0])


if __name__ == "__main__":
    sys.exit(e2e_case.main(BridgeTests, ShellSchemeTests))

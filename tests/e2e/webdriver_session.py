"""WebDriver on the program's own web view.

The runner starts the program itself (so it owns the process and its exit
status), with automation allowed and WebKit's inspector server on a loopback
port, then points WebKitWebDriver at that port (--target) and opens a
selenium session through it.
"""

import socket
import time

from processes import RunnerError, wait_until


PAGE_LOAD_SECONDS = 20
SCRIPT_SECONDS = 20
# No single WebDriver command may take longer than this.
COMMAND_SECONDS = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _accepting(port):
    with socket.socket() as s:
        s.settimeout(1)
        try:
            s.connect(("127.0.0.1", port))
            return True
        except OSError:
            return False


def attach(run, argv, env=None, name="program", timeout=60):
    """Returns (selenium driver, Popen of the program)."""
    from selenium import webdriver
    from selenium.webdriver.webkitgtk.options import Options

    inspector = free_port()
    program_env = {"NEROVA_AUTOMATION": "true", "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}"}
    program_env.update(env or {})
    proc = run.launch(argv, name=name, env=program_env)
    wait_until(lambda: _accepting(inspector), timeout, "the program's inspector server", alive=proc)

    port = free_port()
    driver_proc = run.procs.spawn("webkitwebdriver",
                                  ["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector}"],
                                  env=run.app_env(), log_dir=run.artifacts)
    wait_until(lambda: _accepting(port), 20, "WebKitWebDriver", alive=driver_proc)

    from selenium.webdriver.remote.remote_connection import RemoteConnection
    RemoteConnection.set_timeout(COMMAND_SECONDS)
    options = Options()
    # The driver compares browserName with the name the browser reports;
    # selenium's default ("MiniBrowser") would not match our program.
    options._caps.pop("browserName", None)
    deadline = time.monotonic() + timeout
    last_error = None
    driver = None
    while time.monotonic() < deadline:
        try:
            driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            break
        except Exception as error:  # noqa: BLE001 - the session may need a moment
            last_error = error
            if proc.poll() is not None:
                break
            time.sleep(0.5)
    if driver is None:
        raise RunnerError(f"no WebDriver session on the program: {last_error}")
    # A navigation the program refuses never finishes loading; fail such a
    # get() quickly instead of after the driver's five minutes.
    driver.set_page_load_timeout(PAGE_LOAD_SECONDS)
    driver.set_script_timeout(SCRIPT_SECONDS)

    driver.nerova_driver_proc = driver_proc

    def quit_session():
        try:
            driver.quit()
        except Exception:  # noqa: BLE001 - the program may already be gone
            pass
    run.on_stop(quit_session)
    return driver, proc

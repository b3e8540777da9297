#!/usr/bin/python3
"""The demo behind scripts/run-demo.sh: the program's test build (it trusts
the committed test key) against the stand-in vault service, which also
publishes a newer release signed with that key, so the whole update path can
be watched: the manifest and package requests, the verified package parked,
and the hand-off when the window closes.

On the caller's own display the program runs until its window is closed:
the menu, Lock and the stand-in vault are there to be used. On a private
Xvfb (no display, or in CI) it shows the window for a few seconds, saves a
screenshot and quits through its own menu.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hermetic  # noqa: E402
import processes  # noqa: E402
import test_update  # noqa: E402


def publish_release(run):
    """A newer version on the stand-in update service, signed by the real
    minisign with the test key."""
    folder = run.path("signing")
    os.makedirs(folder, exist_ok=True)
    package = test_update.package_bytes()
    signature = test_update.sign(folder, "release.bin", package)
    run.add_page(test_update.PACKAGE_PATH, package.decode("ascii"), host=test_update.HOST)
    run.add_page(test_update.MANIFEST_PATH,
                 test_update.manifest(test_update.NEW_VERSION, signature), host=test_update.HOST)


def describe_update(run, diagnostics):
    paths = [e["path"] for e in run.requests()]
    fetched = [p for p in (test_update.MANIFEST_PATH, test_update.PACKAGE_PATH) if p in paths]
    print(f"demo: update requests: {', '.join(fetched) or 'none'}")
    if test_update.PACKAGE_PATH in fetched:
        # A build not installed from the package writes nothing at exit: the
        # hand-off refuses it before any file exists.
        print(f"demo: release {test_update.NEW_VERSION} was downloaded and verified; this build is "
              "not installed from the package, so at exit its install was refused, nothing written")
    else:
        print("demo: the release was not downloaded (closed before the check ended?)")
    print(f"demo: the program's diagnostics: {diagnostics}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--display", choices=("auto", "xvfb", "host"), default="auto")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--program", required=True, help="the test build of the program")
    parser.add_argument("--hold", type=float, default=3,
                        help="seconds the window stays open on a private Xvfb")
    parser.add_argument("--timeout", type=float, default=90, help="limit for each wait")
    args = parser.parse_args()

    hermetic.enter_namespace()
    with hermetic.Session(name="demo", display=args.display, artifacts_dir=args.artifacts) as run:
        interactive = run.display.server is None  # the caller's own display
        print(f"demo: display {run.display.describe()}", flush=True)
        publish_release(run)
        tmpdir = run.path("tmp")
        os.makedirs(tmpdir, mode=0o700)
        diagnostics = os.path.join(run.artifacts, "diagnostics.jsonl")
        proc = run.launch([args.program], env={"TMPDIR": tmpdir,
                                               "NEROVA_DIAGNOSTICS_LOG": diagnostics})
        window = run.wait_for_window(hermetic.WINDOW_TITLE, timeout=args.timeout, proc=proc)
        run.wait_for_request(lambda e: e["path"] == "/painted", timeout=args.timeout, alive=proc)
        processes.sleep_while_alive(proc, 1.0)  # let the frame reach the screen
        print(f"demo: screenshot {run.screenshot('nerova-vault', window=None if not interactive else window)}",
              flush=True)
        if interactive:
            print("demo: the window is yours; close it (or choose Quit) to end the demo. A newer "
                  f"release ({test_update.NEW_VERSION}) is on offer and is fetched in the "
                  "background.", flush=True)
            status = proc.wait()
        else:
            processes.sleep_while_alive(proc, args.hold)
            if proc.poll() is None:
                run.choose_menu_item(window, "last")  # Quit
            status = proc.wait(timeout=args.timeout)
        print(f"demo: program exit status {status}", flush=True)
        describe_update(run, diagnostics)
    return 0 if status == 0 else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except hermetic.RunnerError as error:
        print(f"demo: error: {error}", file=sys.stderr)
        sys.exit(1)

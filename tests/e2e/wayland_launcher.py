#!/usr/bin/python3
"""A stand-in application launcher for Wayland, as a desktop's menu or dock
is: a GTK 3 window that, when a key is pressed in it, starts the command it
was given through GIO with the display's launch context. On a compositor
that offers xdg_activation_v1, GDK asks it for an activation token for the
launch (naming the key press and this window) and GIO hands the token to the
child in its environment.

    wayland_launcher.py COMMAND [ARGS...]

Prints "ready" once its window is shown and "launched" (or "launch failed:
...") after the key press; later key presses start nothing."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

TITLE = "Stand-in launcher"
APP_ID = "nerova-e2e-launcher"


def main(argv):
    if not argv:
        print("usage: wayland_launcher.py COMMAND [ARGS...]", file=sys.stderr)
        return 2
    GLib.set_prgname(APP_ID)
    commandline = " ".join(GLib.shell_quote(arg) for arg in argv)
    window = Gtk.Window(title=TITLE)
    window.set_default_size(480, 320)
    window.add(Gtk.Label(label="Press a key to launch"))
    launched = []

    def on_key(_widget, _event):
        if launched:
            return True
        launched.append(True)
        info = Gio.AppInfo.create_from_commandline(
            commandline, None, Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
        context = Gdk.Display.get_default().get_app_launch_context()
        try:
            info.launch([], context)
            print("launched", flush=True)
        except GLib.Error as error:
            print(f"launch failed: {error.message}", flush=True)
        return True

    window.connect("key-press-event", on_key)
    window.connect("map-event", lambda *_: print("ready", flush=True) and False)
    window.connect("destroy", lambda *_: Gtk.main_quit())
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Keys and pointer clicks for a headless GNOME session, through mutter's own
remote desktop API: one remote desktop session, with a screen cast of the
monitor so that the pointer can move to absolute places, kept for as long as
the server runs (the session ends with its bus connection).

  mutter-input.py --serve SOCKET        serve steps on a Unix socket
  mutter-input.py SOCKET STEP...        run steps, in order, and wait

Steps: move X Y | press left|right | release left|right | click left|right
     | down KEY | up KEY | tap KEY | sleep MS
KEY is a keysym name from the table below, one letter or digit, or a
number (0xffe3).
"""
import os
import socket
import sys
import time

KEYSYMS = {"shift": 0xFFE1, "ctrl": 0xFFE3, "alt": 0xFFE9, "super": 0xFFEB, "space": 0x20,
           "escape": 0xFF1B, "return": 0xFF0D, "down": 0xFF54, "up": 0xFF52, "tab": 0xFF09}
BUTTONS = {"left": 0x110, "right": 0x111}  # evdev codes


class Remote:
    def __init__(self):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.Gio = Gio
        rd = self.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                       "org.gnome.Mutter.RemoteDesktop", "CreateSession", None)[0]
        self.session = rd
        session_id = self.call("org.gnome.Mutter.RemoteDesktop", rd, "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", ("org.gnome.Mutter.RemoteDesktop.Session", "SessionId")))[0]
        cast = self.call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                         "CreateSession",
                         GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)))[0]
        self.stream = self.call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session",
                                "RecordMonitor", GLib.Variant("(sa{sv})", ("", {})))[0]
        self.rd("Start", None)
        # The first key of a session is lost: a throwaway Shift takes its place.
        self.key(KEYSYMS["shift"], True)
        self.key(KEYSYMS["shift"], False)

    def call(self, dest, path, iface, method, args):
        return self.bus.call_sync(dest, path, iface, method, args, None, self.Gio.DBusCallFlags.NONE, 5000,
                                  None).unpack()

    def rd(self, method, args):
        return self.call("org.gnome.Mutter.RemoteDesktop", self.session, "org.gnome.Mutter.RemoteDesktop.Session",
                         method, args)

    def key(self, keysym, pressed):
        self.rd("NotifyKeyboardKeysym", self.GLib.Variant("(ub)", (keysym, pressed)))

    def button(self, button, pressed):
        self.rd("NotifyPointerButton", self.GLib.Variant("(ib)", (button, pressed)))

    def move(self, x, y):
        self.rd("NotifyPointerMotionAbsolute", self.GLib.Variant("(sdd)", (self.stream, x, y)))


def keysym(name):
    if name.lower() in KEYSYMS:
        return KEYSYMS[name.lower()]
    if len(name) == 1 and name.isalnum():
        return ord(name)  # Latin letters and digits are their own keysyms
    return int(name, 0)


def run_steps(remote, words):
    i = 0
    while i < len(words):
        step = words[i]
        if step == "move":
            remote.move(float(words[i + 1]), float(words[i + 2]))
            i += 3
            continue
        arg = words[i + 1]
        if step in ("press", "release", "click"):
            if step != "release":
                remote.button(BUTTONS[arg], True)
            if step == "click":
                time.sleep(0.05)
            if step != "press":
                remote.button(BUTTONS[arg], False)
        elif step in ("down", "up", "tap"):
            if step != "up":
                remote.key(keysym(arg), True)
            if step == "tap":
                time.sleep(0.05)
            if step != "down":
                remote.key(keysym(arg), False)
        elif step == "sleep":
            time.sleep(int(arg) / 1000)
        else:
            raise ValueError("unknown step " + step)
        i += 2


def serve(path):
    remote = Remote()
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
    print("serving on", path, "stream", remote.stream, flush=True)
    while True:
        conn, _ = server.accept()
        with conn:
            request = b""
            while not request.endswith(b"\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                request += chunk
            words = request.decode().split()
            try:
                run_steps(remote, words)
                conn.sendall(b"ok\n")
            except Exception as e:  # the client hears what failed; the session stays
                print("failed:", words, e, flush=True)
                conn.sendall(("error " + str(e) + "\n").encode())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
        return 0
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(60)
    client.connect(sys.argv[1])
    client.sendall((" ".join(sys.argv[2:]) + "\n").encode())
    answer = client.makefile().readline().strip()
    if answer != "ok":
        print(answer, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

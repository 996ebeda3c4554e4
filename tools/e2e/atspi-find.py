#!/usr/bin/env python3
"""Where things are on the screen, as the accessibility bus tells it: prints
"X Y WIDTH HEIGHT NAME" (screen pixels) for each part of the application
APP whose role is ROLE and whose name (or, for a part with no name, the text
it shows) matches the regular expression NAME, or nothing (exit 1) when
there is none.

  atspi-find.py APP ROLE NAME

ROLE is a regular expression for a role's name as the bus gives it ("button",
"label"), matched whole.
A process of its own for each look, as atspi-button.py.
"""
import re
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def shown(node):
    text = node.get_name() or ""
    if not text and node.get_text_iface():
        text = Atspi.Text.get_text(node, 0, -1) or ""
    return text


def walk(node, role, name, depth, out):
    if role.fullmatch(node.get_role_name() or "") and name.search(shown(node)):
        component = node.get_component_iface()
        if component:
            box = component.get_extents(Atspi.CoordType.SCREEN)
            out.append((box.x, box.y, box.width, box.height, shown(node).replace("\n", " ")))
    if depth == 0:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child:
            walk(child, role, name, depth - 1, out)


def main():
    app_name, role, name = sys.argv[1], re.compile(sys.argv[2]), re.compile(sys.argv[3])
    desktop = Atspi.get_desktop(0)
    out = []
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app and app.get_name() == app_name:
            walk(app, role, name, 24, out)
    for x, y, w, h, label in out:
        print(x, y, w, h, label)
    return 0 if out else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Where a button is in a window, as the accessibility bus tells it: prints
the centre of the push button LABEL in the window titled TITLE, counted
from the window's own corner, or nothing (exit 1) when there is none.

  atspi-button.py TITLE LABEL

A process of its own for each look: the library keeps what it learnt of the
bus's applications and would not see one that joined later.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find(node, label, depth):
    if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == label:
        box = node.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
        return box.x + box.width // 2, box.y + box.height // 2
    if depth == 0:
        return None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child and find(child, label, depth - 1)
        if found:
            return found
    return None


def main():
    title, label = sys.argv[1], sys.argv[2]
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for w in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(w)
            if window and window.get_name() == title:
                found = find(window, label, 12)
                if found:
                    print(found[0], found[1])
                    return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())

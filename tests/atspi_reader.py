#!/usr/bin/python3
# A screen reader's view of a running dashboard, over the AT-SPI bus of the session it
# runs in: finds the application by its process id, then either checks what a reader
# does with it (press Connect, read a metric, open and close each dialog from the keyboard,
# Tab through the machine's figures to the network history's range) or, with --measure,
# prints how many nodes it shows and where Tab stops.
import argparse
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def wait_for(what, condition, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = condition()
        except GLib.GError:  # a node went while the reader looked: look again
            found = None
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"not reached: {what}")


def application(pid):
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return wait_for("the application on the AT-SPI bus", find)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def still_unnamed(node):
    """Whether a node met without a name is still in the tree, showing, and without one."""
    try:
        state = node.getState()
        return (not state.contains(pyatspi.STATE_DEFUNCT) and state.contains(pyatspi.STATE_SHOWING)
                and node.getIndexInParent() >= 0 and not node.name)
    except GLib.GError:  # gone from the application: nothing a reader meets
        return False


def walk(node):
    """Every showing node under `node`, in the tree's order."""
    for child in node:
        if child is None or not showing(child):
            continue
        yield child
        yield from walk(child)


def find(app, role, name):
    for node in walk(app):
        if node.getRole() == role and node.name.startswith(name):
            return node
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        sys.exit(f"{node.name}: no Press action, only {names}")
    action.doAction(names.index("Press"))


def focused(app):
    """The innermost focused node: the focus scopes around it count as focused too."""
    found = None
    for node in walk(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            found = node
    return found


class FocusEvents:
    """Where the focus is, as the application announces it: one call per move, where
    looking for the focused node walks the whole tree."""

    def __init__(self):
        self.node = None
        pyatspi.Registry.registerEventListener(self._moved, "object:state-changed:focused")

    def _moved(self, event):
        if event.detail1:
            self.node = event.source

    def now(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        return self.node


def label(node):
    return f"{node.getRoleName()}:{node.name}" if node is not None else "(none)"


def key(display, name):
    subprocess.run(["xdotool", "key", name], check=True, env=dict(os.environ, DISPLAY=display))


def gone(node):
    try:
        return not showing(node)
    except GLib.GError:
        return True


def dialog_by_keyboard(app, display, focus, opener, title, inside):
    """Space on the focused button opens the dialog, which the reader announces by its
    title as the focus moves in; Escape closes it and gives the focus back."""
    button = wait_for(opener, lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, opener))
    button.queryComponent().grabFocus()
    wait_for(f"the focus on {opener}", lambda: focus.now() == button)
    key(display, "space")
    dialog = wait_for(f"the dialog {title!r}", lambda: find(app, pyatspi.ROLE_DIALOG, title))
    announced = dialog.name
    wait_for(f"the focus on {inside}", lambda: (f := focus.now()) and f.name == inside)
    key(display, "Escape")
    wait_for(f"the dialog {title!r} closed", lambda: gone(dialog))
    wait_for(f"the focus back on {opener}", lambda: focus.now() == button)
    print(f"dialog {announced!r} opened and closed by keyboard")


def check(app, display, focus):
    connect = wait_for("the Connect button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Connect"))
    press(connect)
    wait_for("Connected", lambda: find(app, pyatspi.ROLE_LABEL, "Connected"))
    monitor = wait_for("the System Monitor header",
                       lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "System Monitor"))
    press(monitor)
    usage = wait_for("the CPU usage", lambda: find(app, pyatspi.ROLE_LABEL, "CPU usage "))
    print(f"read: {usage.name}")

    # Each dialog from the keyboard. With the System Monitor closed again the services are
    # in view (a reader reaches what is scrolled away only as Tab brings it in).
    dialog_by_keyboard(app, display, focus, "Reboot Brain PC", "Reboot Brain PC?", "Cancel")
    dialog_by_keyboard(app, display, focus, "Shutdown Brain PC", "Shutdown Brain PC?", "Cancel")
    dialog_by_keyboard(app, display, focus, "Pair with Brain PC", "Pair with Brain PC", "Pairing code")
    press(monitor)
    dialog_by_keyboard(app, display, focus, "Logs of nginx", "Service Logs: nginx", "Close")
    figures_by_keyboard(app, display, focus)


# What a reader hears of the machine's further figures, each as one node of its role.
FIGURES = [
    ("an interface", pyatspi.ROLE_LIST_ITEM, r"enp5s0, Received [\d.]+ \S?B/s · Sent [\d.]+ \S?B/s"),
    ("a bridge", pyatspi.ROLE_LIST_ITEM,
     r"docker0 \(bridge\), Received [\d.]+ \S?B/s · Sent [\d.]+ \S?B/s"),
    ("the network history", pyatspi.ROLE_HEADING, r"Network History \(\S?B/s\)"),
    ("the network chart", pyatspi.ROLE_CHART, r"Network traffic history"),
    ("a disk's I/O", pyatspi.ROLE_LABEL,
     r"Disk /dev/\S+ [\d.]+% \(.+\), Read .+/s · Write .+/s · Busy [\d.]+%"),
    ("a GPU process", pyatspi.ROLE_LIST_ITEM, r"ollama, [\d.]+ GB · GPU [\d.]+%"),
    ("a fan", pyatspi.ROLE_LIST_ITEM, r"cpu_fan, \d+ rpm"),
]


def in_network_range(node):
    """A segment of the range selector that follows the network history's heading."""
    if node is None or node.getRole() != pyatspi.ROLE_RADIO_BUTTON:
        return False
    group = node.parent
    before = group.parent[group.getIndexInParent() - 1]
    return before.getRole() == pyatspi.ROLE_HEADING and before.name.startswith("Network History")


def figures_by_keyboard(app, display, focus):
    """Tab from the System Monitor's header until the network history's range selector:
    the page scrolls each stop into view, and what a reader then meets of the card holds
    the interfaces, disks, GPU processes and fans with their figures. The selector's
    segments are named radio buttons, the picked one checked, each reached by Tab."""
    header = wait_for("the System Monitor header",
                      lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "System Monitor"))
    header.queryComponent().grabFocus()
    wait_for("the focus on System Monitor", lambda: focus.now() == header)
    if header.description == "Collapsed":
        press(header)
    wait_for("the CPU usage", lambda: find(app, pyatspi.ROLE_LABEL, "CPU usage "))
    card = header.parent
    met = set()
    unnamed = []

    def tab():
        before = focus.now()
        key(display, "Tab")
        node = wait_for(f"Tab on from {label(before)}", lambda: (f := focus.now()) != before and f)
        for n in card:
            try:
                if n is None or not showing(n):
                    continue
                role, name = n.getRole(), n.name
            except GLib.GError:  # a row made anew went while the reader looked
                continue
            met.add((role, name))
            if not name and role != pyatspi.ROLE_PANEL:
                unnamed.append(n)
        return node

    stops = 0
    while not in_network_range(node := tab()):
        stops += 1
        if stops > 40:
            sys.exit(f"Tab never reached the network history's range, last at {label(node)}")
    segments = list(node.parent)
    names = [s.name for s in segments]
    if names != ["Last 1h", "Last 6h", "Last 24h", "Last 7d"]:
        sys.exit(f"the network range reads as {names}")
    for segment in segments:
        if segment.getRole() != pyatspi.ROLE_RADIO_BUTTON:
            sys.exit(f"{segment.name} reads as a {segment.getRoleName()}")
    checked = [s.name for s in segments if s.getState().contains(pyatspi.STATE_CHECKED)]
    if checked != ["Last 1h"]:
        sys.exit(f"the network range has {checked} checked")
    for segment in segments[1:]:
        if (node := tab()) != segment:
            sys.exit(f"Tab after {label(segment.parent[segment.getIndexInParent() - 1])} "
                     f"went to {label(node)}")
    tab()  # on past the card: what is under the selector comes into view
    print(f"Tab reached the network range after {stops} stops")
    # A layout's panel may go unnamed; anything else a reader would meet as a silent node.
    # The card's rows are made anew with each reading (every 5 s): a row caught as it goes
    # reads without a name for that moment, and is no longer there when looked at again.
    nameless = {n.getRoleName() for n in unnamed if still_unnamed(n)}
    if nameless:
        sys.exit(f"met without a name: {sorted(nameless)}")
    for what, role, pattern in FIGURES:
        heard = [name for r, name in met if r == role and re.fullmatch(pattern, name)]
        if not heard:
            sys.exit(f"not met: {what} ({pattern})")
        print(f"read: {heard[0]}")


def measure(app, display):
    nodes = list(walk(app))
    print(f"{len(nodes)} showing nodes: " + " | ".join(f"{n.getRoleName()}:{n.name}" for n in nodes))
    stops = []
    first = None
    for _ in range(200):
        key(display, "Tab")
        time.sleep(0.3)
        node = focused(app)
        label = f"{node.getRoleName()}:{node.name}" if node else "(none)"
        if node is not None and first is not None and label == first:
            break
        first = first or label
        stops.append(label)
    print(f"{len(stops)} Tab stops: {' | '.join(stops)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("display")
    parser.add_argument("--measure", action="store_true")
    args = parser.parse_args()
    app = application(args.pid)
    if args.measure:
        measure(app, args.display)
    else:
        check(app, args.display, FocusEvents())


main()

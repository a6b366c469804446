#!/usr/bin/python3
# A screen reader's view of a running dashboard, over the AT-SPI bus of the session it
# runs in: finds the application by its process id, then either checks what a reader
# does with it (press Connect, read a metric, open and close each dialog from the keyboard)
# or, with --measure, prints how many nodes it shows and where Tab stops.
import argparse
import os
import subprocess
import sys
import time

import pyatspi


def wait_for(what, condition, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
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


def key(display, name):
    subprocess.run(["xdotool", "key", name], check=True, env=dict(os.environ, DISPLAY=display))


def dialog_by_keyboard(app, display, opener, title, inside):
    """Space on the focused button opens the dialog, which the reader announces by its
    title as the focus moves in; Escape closes it and gives the focus back."""
    button = wait_for(opener, lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, opener))
    button.queryComponent().grabFocus()
    wait_for(f"the focus on {opener}", lambda: (f := focused(app)) and f.name == opener)
    key(display, "space")
    announced = wait_for(f"the dialog {title!r}", lambda: find(app, pyatspi.ROLE_DIALOG, title)).name
    wait_for(f"the focus on {inside}", lambda: (f := focused(app)) and f.name == inside)
    key(display, "Escape")
    wait_for(f"the dialog {title!r} closed", lambda: not find(app, pyatspi.ROLE_DIALOG, title))
    wait_for(f"the focus back on {opener}", lambda: (f := focused(app)) and f.name == opener)
    print(f"dialog {announced!r} opened and closed by keyboard")


def check(app, display):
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
    dialog_by_keyboard(app, display, "Reboot Brain PC", "Reboot Brain PC?", "Cancel")
    dialog_by_keyboard(app, display, "Shutdown Brain PC", "Shutdown Brain PC?", "Cancel")
    dialog_by_keyboard(app, display, "Pair with Brain PC", "Pair with Brain PC", "Pairing code")
    press(monitor)
    dialog_by_keyboard(app, display, "Logs of nginx", "Service Logs: nginx", "Close")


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
    (measure if args.measure else check)(app, args.display)


main()

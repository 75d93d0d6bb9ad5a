#!/usr/bin/python3
"""The running program's windows as a screen reader reads them, over AT-SPI,
for the tests: driven by lines of JSON on standard input, each answered by
one line of JSON on standard output.

  {"read": PID}                   ->  {"windows": {TITLE: {"labels": [TEXT, ...],
                                                         "buttons": [NAME, ...],
                                                         "groups": [NAME, ...]}, ...}}
  {"press": [PID, TITLE, NAME]}   ->  {"pressed": true} | {"error": why}

Labels are read as text (by name where they have no text), and buttons and named groups (panels) by their
names, each in the order of the window's tree, of every window of the
process that has one; a button or a check box is pressed through its
action, as a screen reader's user presses it. The
first line says {"ready": true}, or {"missing": why} (status 77) where
AT-SPI for Python cannot be had. It
runs in the session of the test's own (its session bus, where the test has
started the accessibility bus), and ends when its standard input closes.
"""
import json
import sys


def say(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    say({"missing": "AT-SPI for Python (Debian's python3-gi and gir1.2-atspi-2.0) is not installed: %s"
                    % error})
    sys.exit(77)


def walk(node):
    """The node and everything under it, skipping what went away meanwhile
    (a child the cache still names, say), which is no longer on screen."""
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child)


def windows_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None and application.get_process_id() == pid:
            # Read afresh: what was cached may since have gone.
            application.clear_cache()
            return [application.get_child_at_index(j) for j in range(application.get_child_count())]
    return []


def text_of(label):
    """A label's text; its name where it offers no text (Qt's own labels
    do not), which is what a screen reader reads of it then."""
    if "Text" in label.get_interfaces():
        return Atspi.Text.get_text(label, 0, -1)
    return label.get_name()


def read(pid):
    windows = {}
    for window in windows_of(pid):
        labels, buttons, groups = [], [], []
        for node in walk(window):
            try:
                role = node.get_role_name()
                if role == "label":
                    labels.append(text_of(node))
                elif role == "push button":
                    buttons.append(node.get_name())
                elif role == "panel" and node.get_name():
                    groups.append(node.get_name())
            except GLib.Error:  # gone since it was listed
                continue
        windows[window.get_name()] = {"labels": labels, "buttons": buttons, "groups": groups}
    return {"windows": windows}


def press(pid, title, name):
    for window in windows_of(pid):
        if window.get_name() != title:
            continue
        for node in walk(window):
            if node.get_role_name() in ("push button", "check box") and node.get_name() == name:
                return {"pressed": bool(node.do_action(0))}
    return {"error": "no button %s in the window %s" % (name, title)}


def answer(line):
    try:
        request = json.loads(line)
    except ValueError:
        return {"error": "not JSON: %r" % line}
    # The news of the bus first (programs that came, windows, names that
    # changed), which AT-SPI takes in only while its loop runs.
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    try:
        if "read" in request:
            return read(int(request["read"]))
        if "press" in request:
            return press(int(request["press"][0]), request["press"][1], request["press"][2])
    except GLib.Error as error:  # a node went away while it was read
        return {"error": error.message}
    except AttributeError:  # the same, as a child that is no longer there
        return {"error": "a node went away while it was read"}
    return {"error": "unknown request: %r" % line}


say({"ready": True})
for line in sys.stdin:
    say(answer(line))

"""What the AT-SPI checks share: a record of failed checks, waiting on the
accessibility bus, and walking a tree of accessible nodes."""
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)
    return condition


# What a test waits for to be ready (the program, its window on the bus):
# a first run with cold caches starts everything at once, and the bound costs
# time only when something is really wrong.
READY_SECONDS = 60


def wait_until(predicate, seconds=15):
    """Runs the bus's messages until predicate() holds, or gives up."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        try:
            if predicate():
                return True
        except GLib.Error:  # a node went away while it was read
            pass
        time.sleep(0.02)
    return predicate()


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i))

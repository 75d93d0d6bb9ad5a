"""Reads the speaker's display of the running clock over AT-SPI.

Started by session.sh inside a desktop of the test's own (one screen, so the
display is a window beside the main one): the program is started with
--stage, and the display's heading, digits and units are read as text with
their colours while the clock runs, paused and quit.
"""
import subprocess
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspicheck import READY_SECONDS, check, failures, wait_until, walk  # noqa: E402

PROGRAM = sys.argv[1]


program = subprocess.Popen([PROGRAM, "--stage"])


def frames():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        try:
            if application and application.get_process_id() == program.pid:
                return {application.get_child_at_index(j).get_name(): application.get_child_at_index(j)
                        for j in range(application.get_child_count())}
        except GLib.Error:
            pass
    return {}


STAGE = "スピーカー表示 - ケルナ"
if not wait_until(lambda: {"ケルナ", STAGE} <= set(frames()), READY_SECONDS):
    program.kill()
    sys.exit("the two windows did not show up on the accessibility bus within %d s (%s)"
             % (READY_SECONDS, list(frames())))
windows = frames()
main, stage = windows["ケルナ"], windows[STAGE]



def read(node):
    text = Atspi.Text.get_text(node, 0, -1)
    colour = Atspi.Text.get_attribute_run(node, 0, False)[0].get("fg-color")
    return text, colour


def stage_labels():
    return [read(node) for node in walk(stage) if node.get_role_name() == "label"]


WHITE, RED = "255,255,255", "255,0,0"
check(stage.get_role_name() == "frame", "the display is a frame named %s" % STAGE)
check(wait_until(lambda: stage_labels() == [("講演残り時間", WHITE), ("10", WHITE), ("分", WHITE),
                                             ("00", WHITE), ("秒", WHITE)]),
      "the display reads 講演残り時間 10 分 00 秒, in white (%s)" % stage_labels())
bars = [node for node in walk(stage) if node.get_role_name() == "progress bar"]
check(len(bars) == 1 and bars[0].get_current_value() == 100, "its progress bar reads 100")


def button(name):
    found = [node for node in walk(main) if node.get_role_name() == "push button" and node.get_name() == name]
    return found[0] if found else None


check(button("スタート").do_action(0), "スタート is pressed on the main window")
# The clock runs in real time here: the first tick comes within a second or so.
check(wait_until(lambda: stage_labels()[1:4] == [("9", WHITE), ("分", WHITE), ("59", WHITE)]),
      "the running clock reaches the display: 9 分 59 (%s)" % stage_labels())
check(wait_until(lambda: bars[0].get_current_value() < 100), "and its progress bar")
check(button("停止").do_action(0), "停止 pauses")
check(wait_until(lambda: stage_labels()[0] == ("講演残り時間 - 中断中", WHITE)),
      "the display reads 講演残り時間 - 中断中 (%s)" % stage_labels()[:1])
check(button("終了").do_action(0), "終了 is pressed")
check(wait_until(lambda: program.poll() is not None), "the program ends, with its display")
check(program.poll() == 0, "cleanly (status %s)" % program.poll())

if program.poll() is None:
    program.kill()
if failures:
    sys.exit("%d checks failed" % len(failures))

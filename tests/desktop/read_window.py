"""Reads the running clock's window the way a screen reader does, over AT-SPI.

Started by session.sh inside a desktop of the test's own. It also stands in
for the desktop's screen saver on the private session bus, so that the whole
path from a press on the start button to an inhibited screen, and from the
quit button to a released one, is seen from outside the program.
"""
import subprocess
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from atspicheck import READY_SECONDS, check, failures, wait_until, walk  # noqa: E402

PROGRAM = sys.argv[1]


# --- A screen saver that records what it is asked -------------------------
SCREEN_SAVER_XML = """
<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="s"/>
    <arg direction="out" type="u"/></method>
  <method name="UnInhibit"><arg direction="in" type="u"/></method>
</interface></node>"""
screen_saver_calls = []


def screen_saver_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Inhibit":
        screen_saver_calls.append("Inhibit %s %s" % tuple(parameters.unpack()))
        cookie = sum(1 for call in screen_saver_calls if call.startswith("Inhibit"))
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    else:
        screen_saver_calls.append("UnInhibit %d" % parameters.unpack()[0])
        invocation.return_value(None)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object("/org/freedesktop/ScreenSaver",
                    Gio.DBusNodeInfo.new_for_xml(SCREEN_SAVER_XML).interfaces[0],
                    screen_saver_call, None, None)
owned = []
Gio.bus_own_name_on_connection(bus, "org.freedesktop.ScreenSaver", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: owned.append(True), None)
if not wait_until(lambda: owned, READY_SECONDS):
    sys.exit("could not stand in for org.freedesktop.ScreenSaver on the private bus within %d s"
             % READY_SECONDS)

# --- The program and its window --------------------------------------------
program = subprocess.Popen([PROGRAM])


def find_application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        try:
            if application and application.get_process_id() == program.pid \
                    and application.get_child_count() > 0:
                return application
        except GLib.Error:
            pass
    return None


found = []
if not wait_until(lambda: found.append(find_application()) or found[-1], READY_SECONDS):
    program.kill()
    sys.exit("the program's window did not show up on the accessibility bus within %d s" % READY_SECONDS)
application = found[-1]
window = application.get_child_at_index(0)



def states(node):
    return {state.value_nick for state in node.get_state_set().get_states()}


def by_name(role, name):
    matches = [node for node in walk(window)
               if node.get_role_name() == role and node.get_name() == name]
    return matches[0] if matches else None


def text_of(node):
    return Atspi.Text.get_text(node, 0, -1)


check(window.get_role_name() == "frame" and window.get_name() == "ケルナ",
      "the main window is a frame named ケルナ")
check({"visible", "showing"} <= states(window), "the main window is shown")

# Every control has a name and a role; a spin button's halves are its own.
nameless = [node.get_role_name() for node in walk(window) if not node.get_name()]
roleless = [node.get_name() for node in walk(window)
            if node.get_role_name() in ("filler", "unknown", "invalid")]
check(not nameless, "every control has a name (nameless: %s)" % nameless)
check(not roleless, "every control has a role (without: %s)" % roleless)

expected_controls = [
    ("push button", "スタート"), ("push button", "終了"), ("label", "講演残り時間"),
    ("spin button", "残り時間の調整（秒）"), ("progress bar", "残り時間の割合"),
    ("panel", "設定"), ("label", "講演時間"), ("spin button", "講演時間（分）"),
    ("spin button", "講演時間（秒）"), ("check box", "１ベル"), ("spin button", "１ベル（分）"),
    ("spin button", "１ベル（秒）"), ("check box", "２ベル"), ("spin button", "２ベル（分）"),
    ("spin button", "２ベル（秒）"), ("push button", "リセット"), ("push button", "編集可能化"),
]
for role, name in expected_controls:
    check(by_name(role, name) is not None, "%s %s is there" % (role, name))
spin = by_name("spin button", "講演時間（分）")
check(spin is not None and [spin.get_child_at_index(i).get_name() for i in range(2)]
      == ["増やす", "減らす"], "a spin button's halves are 増やす and 減らす")

# The heading and the large digits are read as text, with their colour.
labels = [node for node in walk(window) if node.get_role_name() == "label"]
heading, minutes, minute_unit, seconds = labels[0], labels[1], labels[2], labels[3]
check(text_of(heading) == "講演残り時間", "the heading reads 講演残り時間")
check((text_of(minutes), text_of(minute_unit), text_of(seconds)) == ("10", "分", "00"),
      "the large digits read 10 分 00")
attributes = Atspi.Text.get_attribute_run(minutes, 0, False)[0]
check("fg-color" in attributes, "the digits tell their colour (%s)" % attributes)

progress = by_name("progress bar", "残り時間の割合")
check(progress.get_current_value() == 100, "the progress bar starts at 100")
bell1 = by_name("check box", "１ベル")
check("checked" in states(bell1), "１ベル is checked")
reset = by_name("push button", "リセット")
check("enabled" not in states(reset), "リセット starts disabled")

# --- What a user sees changing reaches the screen reader --------------------
# No step waits for the clock to tick: a talk of 0:00 starts straight in
# overtime, which changes captions, colours and states at once.
events = []


def record(event):
    try:
        source = event.source.get_name() if event.source else ""
    except GLib.Error:  # the program has gone
        source = ""
    events.append((event.type, source, event.detail1))


def seen(kind, source, detail=None):
    return any(e[0].startswith(kind) and e[1] == source and (detail is None or e[2] == detail)
               for e in events)


listener = Atspi.EventListener.new(record)
for kind in ("object:property-change:accessible-name", "object:state-changed",
             "object:text-changed"):
    listener.register(kind)

bell1.do_action(0)
check(wait_until(lambda: "checked" not in states(bell1)
                 and seen("object:state-changed:checked", "１ベル", 0)),
      "unchecking １ベル is announced")
bell1.do_action(0)
check(wait_until(lambda: "checked" in states(bell1)), "１ベル can be checked again")

# A press through the action is an animated click: one at a time.
minutes_down = spin.get_child_at_index(1)
for left in range(9, -1, -1):
    minutes_down.do_action(0)
    if not wait_until(lambda: text_of(minutes) == str(left)):
        break
check(text_of(minutes) == "0" and wait_until(lambda: seen("object:text-changed", "0")),
      "the talk set to 0:00 by 減らす reaches the large digits as text")

start = by_name("push button", "スタート")
check(start.do_action(0), "スタート can be pressed through its action")
check(wait_until(lambda: start.get_name() == "停止"), "the start button's caption becomes 停止")
check(wait_until(lambda: seen("object:property-change:accessible-name", "停止")),
      "the caption change is announced")
check(wait_until(lambda: text_of(heading) == "超過時間"), "the heading reads 超過時間")
check(wait_until(lambda: seen("object:state-changed:enabled", "リセット", 1)),
      "リセット being enabled is announced")
check(wait_until(lambda: seen("object:state-changed:showing", "講演時間（分）", 0)),
      "the talk-length spin buttons being hidden is announced")
# Qt 6.4's bridge does not pass colour changes on as events; the colour is
# there to be read.
check(wait_until(lambda: Atspi.Text.get_attribute_run(minutes, 0, False)[0].get("fg-color")
                 == "255,0,0"), "the digits read as red")
check(wait_until(lambda: "enabled" not in states(bell1) and "checked" not in states(bell1)),
      "bell 1, beyond a talk of 0:00, is off and disabled")
check(wait_until(lambda: screen_saver_calls == ["Inhibit ケルナ 講演中"]),
      "the running clock holds the screen awake (%s)" % screen_saver_calls)

check(start.do_action(0) and wait_until(lambda: start.get_name() == "再開"), "停止 pauses: 再開")
check(wait_until(lambda: screen_saver_calls[-1:] == ["UnInhibit 1"]), "the pause lets the screen sleep")

# Resume, then quit: the hold taken by the resume is let go on the way out.
check(start.do_action(0) and wait_until(lambda: start.get_name() == "停止"), "再開 resumes: 停止")
check(wait_until(lambda: screen_saver_calls[-1:] == ["Inhibit ケルナ 講演中"]), "the resume holds again")
quit_button = by_name("push button", "終了")
listener.deregister("object:state-changed")
quit_button.do_action(0)
check(wait_until(lambda: program.poll() is not None), "終了 ends the program")
check(program.poll() == 0, "the program ends cleanly (status %s)" % program.poll())
check(wait_until(lambda: screen_saver_calls[-1:] == ["UnInhibit 2"]),
      "quitting lets the screen sleep (%s)" % screen_saver_calls)

if program.poll() is None:
    program.kill()
if failures:
    sys.exit("%d checks failed" % len(failures))

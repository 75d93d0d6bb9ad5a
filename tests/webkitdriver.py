#!/usr/bin/python3
"""WebKitGTK (the engine of Safari on iPhones) for the tests: one WebView,
driven by lines of JSON on standard input, each answered by one line of
JSON on standard output.

  {"open": URL, "width": W, "height": H}  ->  {"loaded": URL} | {"error": why}
  {"run": BODY}                            ->  {"value": V} | {"error": why}

BODY is the body of an async JavaScript function run in the page: its
returned value (awaited) comes back as JSON. The first line says
{"ready": version} once the view is up, or {"missing": why} (status 77)
where WebKitGTK cannot be had. It runs on the display in DISPLAY (the
test's own Xvfb), with a website data store that keeps nothing and no
proxy, and ends when its standard input closes.
"""
import json
import os
import sys

# No GPU under Xvfb; and the accessibility bus, which the test has none of, left alone.
os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
os.environ.setdefault("NO_AT_BRIDGE", "1")


def say(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


try:
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2
except (ImportError, ValueError) as error:
    say({"missing": "WebKitGTK for Python (Debian's gir1.2-webkit2-4.1 and python3-gi) "
                    "is not installed: %s" % error})
    sys.exit(77)

if not Gtk.init_check(sys.argv)[0]:
    say({"missing": "GTK cannot open the display %r" % os.environ.get("DISPLAY", "")})
    sys.exit(77)

manager = WebKit2.WebsiteDataManager.new_ephemeral()
manager.set_network_proxy_settings(WebKit2.NetworkProxyMode.NO_PROXY, None)
context = WebKit2.WebContext.new_with_website_data_manager(manager)
view = WebKit2.WebView.new_with_context(context)
settings = view.get_settings()
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window = Gtk.OffscreenWindow()
window.add(view)
window.show_all()

opening = [None]  # the URL being opened, until it has loaded


def loaded(_view, event):
    if event == WebKit2.LoadEvent.FINISHED and opening[0] is not None:
        say({"loaded": opening[0]})
        opening[0] = None


def failed(_view, _event, uri, error):
    if opening[0] is not None:
        say({"error": "%s did not load: %s" % (uri, error.message)})
        opening[0] = None
    return True


def terminated(_view, reason):
    say({"error": "the web process ended (%s)" % reason.value_nick})
    Gtk.main_quit()


view.connect("load-changed", loaded)
view.connect("load-failed", failed)
view.connect("web-process-terminated", terminated)


def ran(_view, result):
    try:
        value = view.call_async_javascript_function_finish(result)
        text = value.to_json(0) if value is not None and not value.is_undefined() else "null"
        say({"value": json.loads(text)})
    except GLib.Error as error:
        say({"error": error.message})


def command(line):
    try:
        request = json.loads(line)
    except ValueError:
        say({"error": "not JSON: %r" % line})
        return
    if "open" in request:
        window.resize(request.get("width", 390), request.get("height", 844))
        view.set_size_request(request.get("width", 390), request.get("height", 844))
        opening[0] = request["open"]
        view.load_uri(request["open"])
    elif "run" in request:
        view.call_async_javascript_function(request["run"], -1, None, None, None, None, ran)
    else:
        say({"error": "unknown request: %r" % line})


def readable(channel, condition):
    if condition & GLib.IO_IN:
        line = channel.readline()
        if line:
            command(line)
            return True
    Gtk.main_quit()
    return False


channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, readable)
say({"ready": "%d.%d.%d" % (WebKit2.get_major_version(), WebKit2.get_minor_version(),
                            WebKit2.get_micro_version())})
Gtk.main()

#!/usr/bin/python3
# Reads the application's accessible tree over AT-SPI as a screen reader does, and uses the tempo wheel through it.
# Run inside a private session bus (dbus-run-session): starts the program given after "--", waits for its window,
# prints one JSON object per accessible ("node"), then one per step ("step"), and ends the program.
#   accessible_tree.py [--play] [--set-tempo VALUE] [--key-up WHEEL] [--open MENU-ITEM SHOWN]...
#                     [--keys KEYS SHOWN]... -- program args...
# --play presses the Play button and reports the readouts (labels described by their captions) before and after, and
# which of them told a change. Each --open chooses a menu item, each --keys presses keys ("ctrl+shift+e"), and waits
# until something named SHOWN shows; a window opened by keys is read and closed again with Escape.
import ctypes
import json
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


STARTED = time.monotonic()


def out(kind, **fields):
    fields["kind"] = kind
    if kind != "node":
        fields["seconds"] = round(time.monotonic() - STARTED, 1)  # for a person reading a slow run
    print(json.dumps(fields), flush=True)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def walk(node, path, rows, depth=0):
    if node is None or depth > 80:
        return
    states = node.getState()
    row = {"role": node.getRoleName(), "name": node.name or "", "description": node.description or "",
           "focusable": states.contains(pyatspi.STATE_FOCUSABLE), "showing": states.contains(pyatspi.STATE_SHOWING),
           "enabled": states.contains(pyatspi.STATE_ENABLED), "focused": states.contains(pyatspi.STATE_FOCUSED),
           "path": path, "node": node}
    try:
        value = node.queryValue()
        row.update(value=value.currentValue, minimum=value.minimumValue, maximum=value.maximumValue)
    except NotImplementedError:
        pass
    rows.append(row)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), path + "/" + (node.name or node.getRoleName()), rows, depth + 1)


def tree(app):
    # A reader whose call goes unanswered while the program is busy starting asks again.
    rows = []
    try:
        walk(app, "", rows)
    except Exception as error:
        print("tree read again after: %s" % error, file=sys.stderr, flush=True)
        return []
    return rows


def wheel(rows, name):
    for r in rows:
        if r["role"] == "slider" and r["name"] == name and r["showing"]:
            return r
    return None


def wait(condition, seconds=100):
    # Polls the tree as a screen reader would; the caller's timeout bounds it.
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        # Events heard meanwhile are handed to their listeners.
        while GLib.MainContext.default().iteration(False):
            pass
        try:
            result = condition()
        except Exception as error:
            print("asked again after: %s" % error, file=sys.stderr, flush=True)
            result = None
        if result:
            return result
        time.sleep(0.2)
    return None


def press(chord):
    # "ctrl+shift+e": the modifiers held down around the key, by the display's own key codes.
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    names = {"ctrl": 0xffe3, "shift": 0xffe1, "alt": 0xffe9, "escape": 0xff1b}
    keys = [names.get(k.lower(), ord(k.lower()) if len(k) == 1 else 0) for k in chord.split("+")]
    codes = [x11.XKeysymToKeycode(display, k) for k in keys]
    x11.XCloseDisplay(display)
    if not all(codes):
        return False
    for code in codes[:-1]:
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(codes[-1], None, pyatspi.KEY_PRESSRELEASE)
    for code in reversed(codes[:-1]):
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_RELEASE)
    return True


def readouts(rows):
    # The labels a reader hears by what they show, each by its caption (its description), as shown now: their names
    # asked again, not the whole tree read.
    found = {}
    for r in rows:
        if r["role"] == "label" and r["description"] and r["showing"] and r["description"] not in found:
            found[r["description"]] = r["node"].name or ""
    return found


def main():
    # A program under a sanitizer on a loaded machine answers slowly; a reader that gives up early reads nothing.
    pyatspi.setTimeout(30000, 60000)
    args = sys.argv[1:]
    split = args.index("--")
    options, program = args[:split], args[split + 1:]
    app_process = subprocess.Popen(program, stdout=sys.stderr, stderr=sys.stderr)
    try:
        app = wait(lambda: find_app(app_process.pid))
        if app is None:
            out("error", what="the application never joined the accessibility bus")
            return 2
        # The window is there once the tempo wheel is, enabled for the opened song.
        rows = wait(lambda: (lambda t: t if (wheel(t, "Tempo") or {}).get("enabled") else None)(tree(app)), 100)
        if rows is None:
            out("error", what="no enabled tempo wheel")
            return 3
        for r in rows:
            out("node", **{k: v for k, v in r.items() if k != "node"})
        tempo = wheel(rows, "Tempo")
        told = set()

        def heard(event):
            try:
                if event.source is not None and event.source.description:
                    told.add(event.source.description)
            except Exception:
                pass

        shown_before = readouts(rows)
        if "--play" in options:
            pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
            play = [r for r in rows if r["role"] == "push button" and r["name"] == "Play" and r["showing"]]
            if play:
                play[0]["node"].queryAction().doAction(0)
            moved = wait(lambda: (lambda now: now if now.get("Current time") != shown_before.get("Current time")
                                  and "Current time" in told else None)(readouts(rows)), 60)
            out("step", step="play", pressed=bool(play), before=shown_before, after=moved or readouts(rows),
                told=sorted(told))
        if "--set-tempo" in options:
            wanted = float(options[options.index("--set-tempo") + 1])
            tempo["node"].queryValue().currentValue = wanted
            seen = wait(lambda: abs(tempo["node"].queryValue().currentValue - wanted) < 1e-6, 30)
            shown = wait(lambda: (lambda now: now if now.get("Tempo") != shown_before.get("Tempo") else None)(
                readouts(rows)), 30)
            out("step", step="set-tempo", value=tempo["node"].queryValue().currentValue, reached=bool(seen),
                before=shown_before.get("Tempo", ""), shown=(shown or {}).get("Tempo", ""))
        if "--key-up" in options:
            # Up on the focused wheel moves that wheel, not the window's Up shortcut (which raises the tempo).
            target = wheel(rows, options[options.index("--key-up") + 1])
            before = target["node"].queryValue().currentValue
            target["node"].queryComponent().grabFocus()
            focused = wait(lambda: target["node"].getState().contains(pyatspi.STATE_FOCUSED), 30)
            out("step", step="focus", focused=bool(focused))
            pyatspi.Registry.generateKeyboardEvent(0xff52, None, pyatspi.KEY_SYM)
            changed = wait(lambda: target["node"].queryValue().currentValue != before, 30)
            out("step", step="key-up", before=before, value=target["node"].queryValue().currentValue,
                tempo=tempo["node"].queryValue().currentValue, reached=bool(changed))
        for index in [i for i, o in enumerate(options) if o in ("--open", "--keys")]:
            # A menu item chosen as a screen reader does (its action), or its keys pressed, then the window or pane
            # it shows read too.
            item, title = options[index + 1], options[index + 2]
            chosen = [r for r in tree(app) if r["role"] == "menu item" and r["name"] == item and r["enabled"]]
            if options[index] == "--keys":
                # A modal window opened by a reader's action would hold the reader's call, and with it the bus,
                # until it closes: a musician opens it from the keyboard.
                chosen = [press(item)]
            elif chosen:
                # An item that opens a modal window answers only when the window closes: the reader goes on.
                pyatspi.setTimeout(3000, 60000)
                try:
                    chosen[0]["node"].queryAction().doAction(0)
                except Exception as error:
                    print("no answer to %s: %s" % (item, error), file=sys.stderr, flush=True)
                pyatspi.setTimeout(30000, 60000)
            opened = wait(lambda: (lambda t: t if any(r["role"] not in ("menu item", "label") and r["name"] == title
                                                      and r["showing"] for r in t) else None)(tree(app)), 60)
            out("step", step="open", item=item, shown=title, found=bool(chosen), opened=bool(opened))
            for r in opened or tree(app):
                out("node", **{k: v for k, v in r.items() if k != "node"})
            if options[index] == "--keys":
                press("Escape")
                closed = wait(lambda: not any(r["name"] == title and r["showing"] for r in tree(app)), 60)
                out("step", step="close", shown=title, closed=bool(closed))
        return 0
    finally:
        app_process.send_signal(signal.SIGTERM)
        try:
            out("exit", code=app_process.wait(timeout=120))
        except subprocess.TimeoutExpired:
            app_process.kill()
            out("exit", code=-9)


if __name__ == "__main__":
    sys.exit(main())

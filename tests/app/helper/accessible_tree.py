#!/usr/bin/python3
# Reads the application's accessible tree over AT-SPI as a screen reader does, and uses the tempo wheel through it.
# Run inside a private session bus (dbus-run-session): starts the program given after "--", waits for its window,
# prints one JSON object per accessible ("node"), then one per step ("step"), and ends the program.
#   accessible_tree.py [--set-tempo VALUE] [--key-up WHEEL] [--open MENU-ITEM WINDOW] -- program args...
import json
import signal
import subprocess
import sys
import time

import pyatspi


def out(kind, **fields):
    fields["kind"] = kind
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
        try:
            result = condition()
        except Exception as error:
            print("asked again after: %s" % error, file=sys.stderr, flush=True)
            result = None
        if result:
            return result
        time.sleep(0.2)
    return None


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
        if "--set-tempo" in options:
            wanted = float(options[options.index("--set-tempo") + 1])
            tempo["node"].queryValue().currentValue = wanted
            seen = wait(lambda: abs(tempo["node"].queryValue().currentValue - wanted) < 1e-6, 30)
            out("step", step="set-tempo", value=tempo["node"].queryValue().currentValue, reached=bool(seen))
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
        if "--open" in options:
            # A menu item chosen as a screen reader does (its action), then the window it opens read too.
            item, title = options[options.index("--open") + 1], options[options.index("--open") + 2]
            chosen = [r for r in rows if r["role"] == "menu item" and r["name"] == item]
            if chosen:
                chosen[0]["node"].queryAction().doAction(0)
            opened = wait(lambda: (lambda t: t if any(r["role"] in ("frame", "dialog") and r["name"] == title
                                                      and r["showing"] for r in t) else None)(tree(app)), 60)
            out("step", step="open", item=item, found=bool(chosen), opened=bool(opened))
            for r in opened or []:
                out("node", **{k: v for k, v in r.items() if k != "node"})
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

#!/usr/bin/python3
"""Reads an application over AT-SPI as a screen reader does, for the end-to-end tests.

Started with the desktop's session bus in its environment, it answers one JSON request per
line on standard input with one JSON line on standard output, and records the events a
screen reader listens to in between:

  {"op": "app"}                  whether the application named by argv[1] is on the bus
  {"op": "tree"}                 the application's whole tree
  {"op": "focused"}              the object that holds the focus now, as the latest focus
                                 event tells, or else the objects whose state says so
  {"op": "events"}               the events recorded since the last request for them
  {"op": "do", "path": [..], "action": "Press"}
                                 performs an action of the object at that child path

An object is {"role", "name", "description", "states", "actions": [[name, keys]...],
"path", "children"}. It ends when its standard input closes.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

APP_NAME = sys.argv[1] if len(sys.argv) > 1 else "Quillmar"
EVENTS = [
    "focus:",
    "window:activate",
    "window:deactivate",
    "object:state-changed:focused",
    "object:state-changed:selected",
    "object:state-changed:checked",
    "object:state-changed:showing",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:children-changed",
]

recorded = []
last_focused = []  # the source of the latest focus event, as a screen reader follows it


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == APP_NAME:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def states(obj):
    try:
        return sorted(pyatspi.stateToString(s) for s in obj.getState().getStates())
    except Exception:  # an object that went away meanwhile
        return ["gone"]


def actions(obj):
    try:
        action = obj.queryAction()
        return [[action.getName(i), action.getKeyBinding(i)] for i in range(action.nActions)]
    except Exception:  # none, or gone meanwhile
        return []


def describe(obj, path, depth):
    node = {
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "description": obj.description or "",
        "states": states(obj),
        "actions": actions(obj),
        "path": path,
    }
    if depth > 0:
        node["children"] = []
        for index in range(obj.childCount):
            # A child that goes while it is read is left out; the rest of the tree stands.
            try:
                child = obj.getChildAtIndex(index)
                if child is not None:
                    node["children"].append(describe(child, path + [index], depth - 1))
            except Exception:
                continue
    return node


def brief(obj):
    try:
        return {"role": obj.getRoleName(), "name": obj.name or "", "states": states(obj)}
    except Exception:
        return {"role": "gone", "name": "", "states": []}


def focused(obj, path, found):
    if "focused" in states(obj):
        node = brief(obj)
        node["path"] = path
        found.append(node)
    for index in range(obj.childCount):
        try:
            child = obj.getChildAtIndex(index)
            if child is not None:
                focused(child, path + [index], found)
        except Exception:
            continue
    return found


def at_path(path):
    obj = application()
    for index in path:
        obj = obj.getChildAtIndex(index)
    return obj


def on_event(event):
    try:
        app = event.source.getApplication()
        if app is None or app.name != APP_NAME:
            return
    except Exception:
        pass
    any_data = event.any_data
    if isinstance(any_data, pyatspi.Accessible):
        any_data = brief(any_data)
    elif not isinstance(any_data, (str, int, float, type(None))):
        any_data = str(any_data)
    focus = event.type.startswith("focus") or (
        event.type == "object:state-changed:focused" and event.detail1 == 1)
    if focus:
        last_focused[:] = [event.source]
    recorded.append({
        "type": event.type,
        "source": brief(event.source),
        "detail1": event.detail1,
        "any_data": any_data,
    })


def answer(request):
    op = request.get("op")
    if op == "app":
        return {"ok": application() is not None}
    app = application()
    if app is None:
        return {"ok": False, "error": "no application named " + APP_NAME}
    if op == "tree":
        return {"ok": True, "tree": describe(app, [], 12)}
    if op == "focused":
        # Where the latest focus event pointed, while that still holds the focus; otherwise
        # the tree's own word.
        if last_focused:
            node = brief(last_focused[0])
            if "focused" in node["states"]:
                node["path"] = []
                return {"ok": True, "focused": [node]}
        return {"ok": True, "focused": focused(app, [], [])}
    if op == "events":
        events = list(recorded)
        recorded.clear()
        return {"ok": True, "events": events}
    if op == "do":
        obj = at_path(request["path"])
        action = obj.queryAction()
        for index in range(action.nActions):
            if action.getName(index) == request["action"]:
                return {"ok": bool(action.doAction(index))}
        return {"ok": False, "error": "no action " + request["action"]}
    return {"ok": False, "error": "unknown request"}


def on_input(source, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        pyatspi.Registry.stop()
        return False
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    try:
        reply = answer(json.loads(line))
    except Exception as error:  # the tree changed under the walk; the caller asks again
        reply = {"ok": False, "error": repr(error)}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
    return True


def main():
    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
    sys.stdout.write(json.dumps({"ok": True, "ready": True}) + "\n")
    sys.stdout.flush()
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()

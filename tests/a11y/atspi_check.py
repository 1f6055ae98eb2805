#!/usr/bin/python3
"""The editor as a screen reader and a keyboard-only user meet it.

Runs inside a D-Bus session (run-atspi.sh). Starts Xvfb, the AT-SPI bus
launcher and the real editor (a copy in a temporary folder, so that its
settings and profile are written there), reads the window's tree through
AT-SPI and checks it, presses SAVE through AT-SPI, then drives the window
with real X key events (xdotool): Tab to the controls, the arrows to pad 5
of bank B, Space, the value typed, Ctrl+S.

usage: atspi_check.py EDITOR VELLOX_CLI
Every wait polls with a generous limit: the machine may be loaded.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

EDITOR, CLI = sys.argv[1], sys.argv[2]
TITLE = "vellox MIDI Editor V0.3"
COMMANDS = {"NEW", "OPEN", "SAVE", "EXPORT", "RESET", "SYNC TO PC", "SYNC TO FW"}
LIST_LABELS = {"ARP MODE", "ARP TIME", "ARP OCTAVE", "SCALE", "VELOCITY", "PAD MODE", "BEAT TYPE",
               "KEY CHANNEL", "CHANNEL", "TYPE"}
failures = []
procs = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def pump_events():
    """Delivers the AT-SPI events that arrived to their listeners."""
    try:
        from gi.repository import GLib
    except ImportError:
        return
    ctx = GLib.MainContext.default()
    while ctx.iteration(False):
        pass


def wait_for(pred, what, limit=60.0):
    end = time.monotonic() + limit
    while True:
        pump_events()
        try:
            value = pred()
        except Exception as e:  # the tree may be rebuilt while we read it
            value = None
            last = e
        if value:
            return value
        if time.monotonic() > end:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.2)


def start(cmd, **kw):
    p = subprocess.Popen(cmd, **kw)
    procs.append(p)
    return p


def stop_all():
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    tmp = tempfile.mkdtemp(prefix="vlx-atspi-")
    try:
        run(tmp)
    finally:
        stop_all()
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


def run(tmp):
    # ---- Xvfb on a display it chooses
    r, w = os.pipe()
    start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"], pass_fds=[w])
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        display += chunk
    os.close(r)
    os.environ["DISPLAY"] = ":" + display.decode().strip()

    # ---- the accessibility bus of this D-Bus session
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for(lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0, "the AT-SPI bus")

    import pyatspi  # after the bus exists: it connects on import
    # The registry runs before the editor registers with it.
    wait_for(lambda: pyatspi.Registry.getDesktop(0) is not None and
             pyatspi.Registry.getDesktop(0).childCount >= 0, "the AT-SPI registry")

    # ---- the editor, in a folder of its own
    folder = os.path.join(tmp, "editor")
    os.makedirs(folder)
    program = os.path.join(folder, "VLX210_MIDI_Editor")
    shutil.copy(EDITOR, program)
    profile = os.path.join(folder, "customer.cus")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               JACK_DEFAULT_SERVER="vlx-no-such-server", JACK_NO_START_SERVER="1")
    # Under ThreadSanitizer, the threads of Qt's X and D-Bus connections run
    # in libraries built without it: their accesses are not the editor's.
    if "TSAN_OPTIONS" in env:
        env["TSAN_OPTIONS"] += ":ignore_noninstrumented_modules=1"
    log = open(os.path.join(tmp, "editor.log"), "w")
    editor = start([program], env=env, stdout=log, stderr=subprocess.STDOUT)

    def frame():
        desktop = pyatspi.Registry.getDesktop(0)
        # An application that registered while this client was starting may
        # be missing from the cached lists: read them afresh each time.
        desktop.clear_cache()
        for app in desktop:
            if app is None:
                continue
            app.clear_cache()
            for child in app:
                if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == TITLE:
                    return child
        return None

    def seen():
        out = []
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None:
                out.append("%s: %s" % (app.name, [(c.getRoleName(), c.name) for c in app if c is not None]))
        return out

    try:
        win = wait_for(frame, "the editor's frame in the AT-SPI tree")
    except SystemExit:
        print("applications seen: %s" % seen())
        print("editor %s; its output:" % ("running" if editor.poll() is None else "ended %s" % editor.returncode))
        with open(os.path.join(tmp, "editor.log")) as f:
            print(f.read())
        raise
    check(True, "the window is a frame named \"%s\"" % TITLE)
    wait_for(lambda: os.path.exists(profile), "the profile written at start-up")

    def walk(node, out):
        for child in node:
            if child is None:
                continue
            out.append(child)
            walk(child, out)
        return out

    def states(n):
        return n.getState()

    def labelled_by(n):
        names = []
        for rel in n.getRelationSet():
            if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(rel.getNTargets()):
                    names.append(rel.getTarget(i).name)
        return names

    nodes = walk(win, [])

    # ---- the seven commands
    buttons = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    check(sorted(b.name for b in buttons) == sorted(COMMANDS),
          "7 push buttons named by their captions: %s" % sorted(b.name for b in buttons))
    for b in buttons:
        action = b.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        check("Press" in names, "%s has a press action (%s)" % (b.name, names))
        check(states(b).contains(pyatspi.STATE_FOCUSABLE), "%s takes the focus" % b.name)

    # ---- the 21 controls
    controls = [n for n in nodes if n.getRole() == pyatspi.ROLE_RADIO_BUTTON]
    names = [c.name for c in controls]
    check(len(controls) == 21 and len(set(names)) == 21, "21 controls with distinct names: %s" % names)
    for wanted in ("Pad 5, bank B", "Pad 1, bank A", "Knob 2", "Slider"):
        check(wanted in names, "a control named \"%s\"" % wanted)
    checked = [c.name for c in controls if states(c).contains(pyatspi.STATE_CHECKED)]
    check(checked == ["Slider"], "the selected control (the slider) is checked: %s" % checked)
    check(all(states(c).contains(pyatspi.STATE_SELECTED) == (c.name in checked) for c in controls),
          "the selected control alone is selected")
    for c in controls:
        action = c.queryAction()
        if not any(action.getName(i) == "Press" for i in range(action.nActions)):
            check(False, "%s has a press action" % c.name)

    # ---- fields named by their labels
    combos = [n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX]
    by_label = {label for c in combos for label in labelled_by(c)}
    check(LIST_LABELS <= by_label, "the lists are labelled by %s (missing %s)" % (
        sorted(LIST_LABELS), sorted(LIST_LABELS - by_label)))
    for c in combos:
        labels = labelled_by(c)
        check(bool(labels) or c.description == "DEC/HEX",
              "list \"%s\" has a label (%s) or is DEC/HEX (%s)" % (c.name, labels, c.description))
    check(any(c.description == "DEC/HEX" for c in combos), "the DEC/HEX list is described as such")
    texts = sorted(n.name for n in nodes if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
    check(texts == ["NAME", "VALUE"], "the edit boxes are named NAME and VALUE: %s" % texts)
    labels = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
    for prefix in ("STATUS", "DATA1", "DATA2", "Connection state: Disconnect", "Firmware version"):
        check(any(l.startswith(prefix) for l in labels), "a label named \"%s...\"" % prefix)

    # ---- nothing unnamed that takes the focus, nothing unseen in the tree
    def in_list_of_combo(n):
        # The opened list of a drop-down list is the toolkit's own: named by
        # its items, shown only while open.
        p = n.parent
        while p is not None and p != win:
            if p.getRole() == pyatspi.ROLE_COMBO_BOX:
                return True
            p = p.parent
        return False

    for n in nodes:
        s = states(n)
        if s.contains(pyatspi.STATE_FOCUSABLE) and not in_list_of_combo(n):
            check(bool(n.name) or bool(labelled_by(n)), "focusable %s \"%s\" is named" % (n.getRoleName(), n.name))
        if n.getRole() != pyatspi.ROLE_RADIO_BUTTON and n.getRole() != pyatspi.ROLE_LIST_ITEM \
                and n.getRole() != pyatspi.ROLE_LIST and n.getRole() != pyatspi.ROLE_MENU_ITEM:
            if not s.contains(pyatspi.STATE_SHOWING) and n.getIndexInParent() >= 0 and n.parent == win:
                check(False, "unseen %s \"%s\" is in the tree" % (n.getRoleName(), n.name))
    check(not any(n.getRole() == pyatspi.ROLE_LIST for n in nodes if n.parent == win),
          "the port lists outside the window are not in the tree")
    check(not any(n.name == "Save" for n in nodes), "no hidden \"Save\" button in the tree")

    # ---- SAVE through AT-SPI writes the profile
    def slider_value():
        out = os.path.join(tmp, "profile.json")
        subprocess.run([CLI, "convert", profile, out], check=True, capture_output=True)
        with open(out) as f:
            doc = json.load(f)
        os.remove(out)
        return {c["control"]: c["value"] for c in doc["controls"]}

    value_box = next(n for n in nodes if n.name == "VALUE" and n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
    value_box.queryEditableText().setTextContents("42")
    check(slider_value()[17] != 42, "the slider's 42 is not in the file before SAVE")
    save = next(b for b in buttons if b.name == "SAVE")
    action = save.queryAction()
    action.doAction(next(i for i in range(action.nActions) if action.getName(i) == "Press"))
    wait_for(lambda: slider_value()[17] == 42, "SAVE pressed through AT-SPI to write 42 into the profile")
    check(True, "SAVE pressed through AT-SPI wrote the profile")
    close_notice(pyatspi, walk)

    # ---- the keyboard alone
    keyboard(pyatspi, win, walk, profile, slider_value)


def dialog_button(pyatspi, walk):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for top in app:
            if top is None or top.name == TITLE:
                continue
            for n in walk(top, []):
                if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name.replace("&", "") == "OK":
                    return n
    return None


def close_notice(pyatspi, walk):
    ok = wait_for(lambda: dialog_button(pyatspi, walk), "the notice after SAVE")
    action = ok.queryAction()
    action.doAction(0)
    wait_for(lambda: dialog_button(pyatspi, walk) is None, "the notice to close")


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), check=True)


def keyboard(pyatspi, win, walk, profile, values):
    def focused():
        # The innermost focused node: a control within the focused picture.
        name = None
        for n in walk(win, []):
            if n.getState().contains(pyatspi.STATE_FOCUSED):
                name = n.name
        return name

    # Listening from the start: the editor learns of a listener with a delay.
    heard = []
    listener = lambda e: heard.append((e.type, e.source.name, e.detail1))
    pyatspi.Registry.registerEventListener(listener, "object:state-changed:checked",
                                           "object:state-changed:focused")
    # The window takes the X input focus, as a window manager would give it.
    wid = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^" + TITLE + "$"],
                                          capture_output=True, text=True).stdout.split(), "the X window")[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    first = wait_for(focused, "the window's first focus")
    check(first == "NEW", "the window's first focus is NEW (%s)" % first)
    # The seven commands and the eight GLOBAL lists, then the picture.
    for _ in range(15):
        key("Tab")
    wait_for(lambda: focused() == "Slider", "Tab to reach the controls at the slider")
    check(True, "15 Tabs from NEW reach the controls, at the selected slider")
    key("Down")   # bank A, under the slider
    key("Down")   # bank B
    wait_for(lambda: focused() == "Pad 2, bank B", "Down, Down to reach bank B (at %s)" % focused())
    key("Right", "Right", "Right")
    wait_for(lambda: focused() == "Pad 5, bank B", "Right x3 to reach pad 5 of bank B (at %s)" % focused())
    wait_for(lambda: ("object:state-changed:focused", "Pad 5, bank B", 1) in heard,
             "the move to pad 5 of bank B to be announced (%s)" % heard)
    check(True, "moving to a control is announced as its focus")
    key("space")
    wait_for(lambda: ("object:state-changed:checked", "Pad 5, bank B", 1) in heard
             and ("object:state-changed:checked", "Slider", 0) in heard,
             "the selection to be announced (%s)" % heard)
    check(True, "the selection is announced: the slider unchecked, pad 5 of bank B checked")
    pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:checked",
                                             "object:state-changed:focused")

    def pad_checked():
        for n in walk(win, []):
            if n.name == "Pad 5, bank B":
                return n.getState().contains(pyatspi.STATE_CHECKED)
        return False

    wait_for(pad_checked, "Space to select pad 5 of bank B")
    check(True, "Space selects pad 5 of bank B")
    key("Tab", "Tab")  # the name box, then the value box
    wait_for(lambda: focused() == "VALUE", "Tab, Tab to the VALUE box (at %s)" % focused())
    key("ctrl+a", "6", "0")
    key("ctrl+s")
    wait_for(lambda: values()[13] == 60, "Ctrl+S to write 60 for pad 5 of bank B")
    check(True, "the keyboard alone stored 60 for pad 5 of bank B")
    # The notice has the focus; Return closes it.
    wait_for(lambda: dialog_button(pyatspi, walk), "the notice after Ctrl+S")
    key("Return")
    wait_for(lambda: dialog_button(pyatspi, walk) is None, "Return to close the notice")


if __name__ == "__main__":
    main()

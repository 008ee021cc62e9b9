// pktraise's window bridge: what pktraise asks of GNOME Shell's windows, exported on the shell's
// own session-bus connection. Mutter offers other programs no way to list or raise windows; an
// extension of the shell is the one place that can.
//
// Shared by both formats of the extension (legacy.js for GNOME 43-44, module.js for 45 and
// later), which give it Gio, GLib, Meta and Main and call enable() and disable() of a new
// ShellExtension. Every argument is a window id, a number: nothing names a file or carries code,
// and no other method exists. Only the windows listed are acted on.

const BUS_NAME = 'org.pktraise.WindowBridge';
const OBJECT_PATH = '/org/pktraise/WindowBridge';
// Each of these takes a window id and answers whether the window is listed; only then is it
// acted on. pktraise sends them without waiting for the answer: the shell handles a caller's
// calls in order, so the next call's answer comes after them.
const ACTIONS = ['Activate', 'Minimize', 'DemandAttention', 'Raise', 'Lower'];
const INTERFACE = `
<node>
  <interface name="org.pktraise.WindowBridge1">
    <!-- The listed window with the keyboard focus (0 when none has it), and the normal windows
         and dialogs, bottom of the stack first: id, id of the window it is a dialog of (0 for
         none), app id, title, minimized, whether it may be minimized, user time (mutter's time
         of the window's latest use: higher is more recent). -->
    <method name="List">
      <arg direction="out" type="t" name="focused"/>
      <arg direction="out" type="a(ttssbbu)" name="windows"/>
    </method>
    <!-- The listed window with the keyboard focus, 0 when none has it. -->
    <method name="Focused">
      <arg direction="out" type="t" name="id"/>
    </method>
    ${ACTIONS.map(name => `<method name="${name}">
      <arg direction="in" type="t" name="id"/>
      <arg direction="out" type="b" name="listed"/>
    </method>`).join('\n    ')}
  </interface>
</node>`;

// What a task bar would show, and the dialogs: panels, menus, the desktop and skip-taskbar
// windows are left out, but a dialog kept from the task bar, as most are, is still one to raise.
function listed(window) {
    switch (window.get_window_type()) {
    case Meta.WindowType.NORMAL:
        return !window.is_skip_taskbar();
    case Meta.WindowType.DIALOG:
    case Meta.WindowType.MODAL_DIALOG:
        return true;
    default:
        return false;
    }
}

function listedWindows() {
    // Window actors come in stacking order, bottom first, minimized windows included.
    return global.get_window_actors().map(actor => actor.meta_window)
        .filter(window => window && listed(window));
}

// The minimize that pktraise's raise makes, and the restore after it, go without the shell's
// animation: 400 ms of frames held the bridge's answers back, and showed the window shrinking
// away and back on every match. A skip is set only where an animation follows, as each skip
// stays until the window's next one.
function withoutAnimation(window) {
    const actor = window.get_compositor_private();
    if (actor)
        Main.wm.skipNextEffect(actor);
}

// Activates the window, which unminimizes it and the owners a dialog is shown with.
function activate(window) {
    for (let shown = window; shown; shown = shown.get_transient_for()) {
        if (shown.minimized)
            withoutAnimation(shown);
    }
    Main.activateWindow(window);
}

function findWindow(id) {
    return listedWindows().find(window => window.get_id() === id) ?? null;
}

class ShellExtension {
    enable() {
        // Sources and handlers of activations still waiting for the overview to go.
        this._waiting = new Set();
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
        for (const cancel of this._waiting)
            cancel();
        this._waiting.clear();
    }

    List() {
        return [this.Focused(), listedWindows().map(window => [
            window.get_id(),
            window.get_transient_for()?.get_id() ?? 0,
            window.get_wm_class() ?? '',
            window.get_title() ?? '',
            window.minimized,
            window.can_minimize(),
            window.get_user_time(),
        ])];
    }

    Focused() {
        const focused = global.display.focus_window;
        return focused && listed(focused) ? focused.get_id() : 0;
    }

    Activate(id) {
        const window = findWindow(id);
        if (!window)
            return false;
        if (!Main.overview.visible) {
            activate(window);
            return true;
        }
        // A window activated while the overview is shown, or from the overview's own 'hidden'
        // handler, loses the focus again when the overview lets go of its grab (in every fresh
        // start measured): the overview goes first, the activation follows from an idle.
        const wait = {hidden: 0, idle: 0};
        const cancel = () => {
            if (wait.hidden)
                Main.overview.disconnect(wait.hidden);
            if (wait.idle)
                GLib.source_remove(wait.idle);
        };
        wait.hidden = Main.overview.connect('hidden', () => {
            Main.overview.disconnect(wait.hidden);
            wait.hidden = 0;
            wait.idle = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
                wait.idle = 0;
                this._waiting.delete(cancel);
                const still = findWindow(id);
                if (still)
                    activate(still);
                return GLib.SOURCE_REMOVE;
            });
        });
        this._waiting.add(cancel);
        Main.overview.hide();
        return true;
    }

    Minimize(id) {
        return this._on(id, window => {
            if (window.can_minimize() && !window.minimized) {
                withoutAnimation(window);
                window.minimize();
            }
        });
    }

    // Mutter sets the mark only on a window that is covered, minimized or on another workspace;
    // the shell then shows a notification that activates the window when clicked.
    DemandAttention(id) {
        return this._on(id, window => window.set_demands_attention());
    }

    Raise(id) {
        return this._on(id, window => window.raise());
    }

    Lower(id) {
        return this._on(id, window => window.lower());
    }

    _on(id, act) {
        const window = findWindow(id);
        if (window)
            act(window);
        return window !== null;
    }
}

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

// Ids are mutter's 64-bit window ids; a JS number holds them exactly below 2^53, and any other
// value (which names no window) is refused without being converted, as converting it makes gjs
// warn in the shell's log at every call.
const LARGEST_ID = 2n ** 53n - 1n;

function idOf(parameters) {
    const id = BigInt(parameters.get_child_value(0).print(false));
    return id <= LARGEST_ID ? Number(id) : null;
}

// The answer to List, kept between calls: any program of the session may call it as often as
// it likes, and building the list anew at each call let a few thousand calls a second keep the
// shell's garbage collector so busy that it dropped calls. The shell's window signals mark it
// stale, and the next call builds it once.
class WindowList {
    constructor() {
        this._stale = true;
        this._answer = null;
        this._byId = new Map();
        this._windowHandlers = new Map();
        const stale = () => {
            this._stale = true;
        };
        this._displayHandlers = [
            global.display.connect('window-created', (_display, window) => this._watch(window)),
            global.display.connect('restacked', stale),
            global.display.connect('notify::focus-window', stale),
        ];
        // A new window's actor, which the list is made from, may come after window-created.
        this._mapHandler = global.window_manager.connect('map', stale);
        for (const actor of global.get_window_actors()) {
            if (actor.meta_window)
                this._watch(actor.meta_window);
        }
    }

    destroy() {
        for (const handler of this._displayHandlers)
            global.display.disconnect(handler);
        global.window_manager.disconnect(this._mapHandler);
        for (const [window, handlers] of this._windowHandlers) {
            for (const handler of handlers)
                window.disconnect(handler);
        }
        this._windowHandlers.clear();
        this._byId.clear();
        this._answer = null;
    }

    // Every change of a window's properties (title, class, minimized, skip-taskbar, type, user
    // time, ...) and its end.
    _watch(window) {
        if (this._windowHandlers.has(window))
            return;
        this._windowHandlers.set(window, [
            window.connect('notify', () => {
                this._stale = true;
            }),
            window.connect('unmanaged', () => {
                for (const handler of this._windowHandlers.get(window) ?? [])
                    window.disconnect(handler);
                this._windowHandlers.delete(window);
                this._stale = true;
            }),
        ]);
        this._stale = true;
    }

    _refresh() {
        if (!this._stale)
            return;
        this._stale = false;
        // Window actors come in stacking order, bottom first, minimized windows included.
        const windows = global.get_window_actors().map(actor => actor.meta_window)
            .filter(window => window && listed(window));
        this._byId = new Map(windows.map(window => [window.get_id(), window]));
        const focused = global.display.focus_window;
        this._focused = focused && this._byId.get(focused.get_id()) === focused
            ? focused.get_id() : 0;
        this._answer = new GLib.Variant('(ta(ttssbbu))', [this._focused, windows.map(window => [
            window.get_id(),
            window.get_transient_for()?.get_id() ?? 0,
            window.get_wm_class() ?? '',
            window.get_title() ?? '',
            window.minimized,
            window.can_minimize(),
            window.get_user_time(),
        ])]);
    }

    answer() {
        this._refresh();
        return this._answer;
    }

    focused() {
        this._refresh();
        return this._focused;
    }

    find(id) {
        if (id === null)
            return null;
        this._refresh();
        return this._byId.get(id) ?? null;
    }
}

class ShellExtension {
    enable() {
        // Sources and handlers of activations still waiting for the overview to go.
        this._waiting = new Set();
        this._windows = new WindowList();
        const info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0];
        this._registration = Gio.DBus.session.register_object(OBJECT_PATH, info,
            (_connection, _sender, _path, _interface, method, parameters, invocation) =>
                invocation.return_value(this._call(method, parameters)),
            null, null);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        Gio.DBus.session.unregister_object(this._registration);
        this._registration = 0;
        for (const cancel of this._waiting)
            cancel();
        this._waiting.clear();
        this._windows.destroy();
        this._windows = null;
    }

    // GDBus has checked the method and its arguments against INTERFACE before this runs.
    _call(method, parameters) {
        if (method === 'List')
            return this._windows.answer();
        if (method === 'Focused')
            return new GLib.Variant('(t)', [this._windows.focused()]);
        return new GLib.Variant('(b)', [this[method](idOf(parameters))]);
    }

    Activate(id) {
        const window = this._windows.find(id);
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
                const still = this._windows?.find(id);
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
        const window = this._windows.find(id);
        if (window)
            act(window);
        return window !== null;
    }
}

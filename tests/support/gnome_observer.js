// The tests' observer inside GNOME Shell, independent of pktraise's window bridge: it prints to
// the shell's log what the shell holds of its windows, on every change, for
// tests/support/gnome_session.py to read:
//   pktobs STATES ID TITLE   STATES: active (the keyboard focus), minimized, attention,
//                            comma-separated, "-" for none
//   pktstack ID ID ...       the stacking order after each restack, bottom first
//   pktoverview shown|hidden
//   pktready                 the shell's start (its animation into the overview) is over
// Built as a shell extension with the bridge's wrappers (cmake/GnomeShellExtension.cmake).

function show(window) {
    if (!window)
        return;
    const states = [];
    if (window.has_focus())
        states.push('active');
    if (window.minimized)
        states.push('minimized');
    if (window.demands_attention)
        states.push('attention');
    log(`pktobs ${states.length ? states.join(',') : '-'} ${window.get_id()} ${window.get_title()}`);
}

class ShellExtension {
    enable() {
        this._handlers = [];
        const on = (object, signal, handler) =>
            this._handlers.push([object, object.connect(signal, handler)]);
        const watch = window => {
            for (const property of ['title', 'minimized', 'demands-attention'])
                on(window, `notify::${property}`, () => show(window));
            show(window);
        };
        let focused = global.display.focus_window;
        on(global.display, 'notify::focus-window', () => {
            const before = focused;
            focused = global.display.focus_window;
            show(before);
            show(focused);
        });
        on(global.display, 'window-created', (display, window) => watch(window));
        on(global.display, 'restacked', () => log(`pktstack ${global.get_window_actors()
            .map(actor => actor.meta_window.get_id()).join(' ')}`));
        on(Main.overview, 'shown', () => log('pktoverview shown'));
        on(Main.overview, 'hidden', () => log('pktoverview hidden'));
        global.get_window_actors().forEach(actor => watch(actor.meta_window));
        if (Main.layoutManager._startingUp)
            on(Main.layoutManager, 'startup-complete', () => log('pktready'));
        else
            log('pktready');
    }

    disable() {
        for (const [object, id] of this._handlers)
            object.disconnect(id);
        this._handlers = [];
    }
}

// The tests' observer inside GNOME Shell, independent of pktraise's window bridge: it prints to
// the shell's log what the shell holds of its windows, on every change, for
// tests/support/gnome_session.py to read:
//   pktobs STATES ID TITLE   STATES: active (the keyboard focus), minimized, attention,
//                            comma-separated, "-" for none
//   pktstack ID ID ...       the stacking order after each restack, bottom first
//   pktoverview shown|hidden
//   pktready                 the shell's start (its animation into the overview) is over
// It also puts each new normal window (no dialog) at the centre of the work area, over the
// others, as on a screen of maximized windows: mutter marks only a covered window as demanding
// attention, and GNOME 48's mutter cascades new windows (by 50 pixels, starting again at the
// top once at the bottom), so two windows opened one after the other may not overlap.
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

// Mutter has placed the window by its first 'shown'; the test client hears of its first frame
// only after that.
function centre(window) {
    if (window.get_window_type() !== Meta.WindowType.NORMAL || window.get_transient_for())
        return;
    const area = window.get_work_area_current_monitor();
    const frame = window.get_frame_rect();
    window.move_frame(false, area.x + Math.floor((area.width - frame.width) / 2),
        area.y + Math.floor((area.height - frame.height) / 2));
}

class ShellExtension {
    enable() {
        this._handlers = [];
        const on = (object, signal, handler) =>
            this._handlers.push([object, object.connect(signal, handler)]);
        const watch = window => {
            for (const property of ['title', 'minimized', 'demands-attention'])
                on(window, `notify::${property}`, () => show(window));
            let placed = false;
            on(window, 'shown', () => {
                if (!placed)
                    centre(window);
                placed = true;
            });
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

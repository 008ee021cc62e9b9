"""The window managers the X11 tests run under: how each starts headless on Xvfb, and what it does
with pktraise's requests where that departs from openbox (measured here; docs/pktraise.1 tells
users the same).

Each row's fields:
  command       argv; "{home}" is replaced by the manager's own home folder
  files         {path in that home: text} written there before it starts
  env           extra environment
  iconifies     honours WM_CHANGE_STATE IconicState
  app_request   what an application's _NET_ACTIVE_WINDOW request (flash mode) does for a
                background window once the user has worked elsewhere: "activates" or "attention"
                (refused, _NET_WM_STATE_DEMANDS_ATTENTION set instead)
  blink         what the confirmation blink does, for a target that is the active window and for
                one in the background behind another: (stacking, focus) with stacking
                "restacks" (bottom, then top), "stays-down" (lowered, the raise refused) or
                "ignored" (no restack), and focus "kept" (the active window stays active),
                "uncovered" (the window that comes up when the target goes down becomes
                active) or "target" (the target becomes active)
  lets_go_of_minimized
                unmanages a minimized window that its application withdraws (ICCCM's
                synthetic UnmapNotify)
  desktops      moves a window to another desktop with wmctrl -t (not a tiler's workspaces)
  raise_restores
                restores a minimized window that a client raises (ConfigureWindow stack mode
                Above), so that the raise's bring-to-top step cannot leave it minimized
  known_limit   why it cannot start on this machine, or None: a manager that does not start is a
                failure under make test unless this says why
  settled       a line of its log by which it has done the start-up work that it puts off until
                it is first idle, or None: announcing itself is enough
"""
import collections
import shutil

Manager = collections.namedtuple(
    "Manager",
    "command files env iconifies app_request blink lets_go_of_minimized desktops raise_restores "
    "known_limit settled")


RESTACKS = ("restacks", "kept")
IGNORED = ("ignored", "kept")


def row(command, files=None, env=None, iconifies=True, app_request="activates",
        blink=None, lets_go_of_minimized=True, desktops=True, raise_restores=False,
        known_limit=None, settled=None):
    blink = blink or {"active": RESTACKS, "background": RESTACKS}
    return Manager(command, files or {}, env or {}, iconifies, app_request, blink,
                   lets_go_of_minimized, desktops, raise_restores, known_limit, settled)


MANAGERS = {
    "openbox": row(["openbox", "--sm-disable", "--config-file", "/dev/null"]),
    "metacity": row(["metacity", "--replace", "--sm-disable"], app_request="attention"),
    # The default configuration starts a wizard, a bar and applets. A restack Above is taken as
    # a request for the focus.
    "i3": row(["i3", "-a", "-c", "{home}/i3.conf"],
              files={"i3.conf": "# i3 config file (v4)\nfont pango:monospace 8\n"},
              iconifies=False, desktops=False,
              blink={"active": IGNORED, "background": ("ignored", "target")}),
    # Each field measured alike on mutter 43 (Debian 12) and 48 (Debian 13), whose frames are
    # another client's (mutter-x11-frames), and on kwin_x11 5.27 and 6.3. Once first idle, mutter
    # applies the key bindings and the mouse button modifier read from the settings by grabbing
    # every window's keys and buttons again, 48 without the click-to-focus grab of an unfocused
    # window's frame: a click on the title bar of a window made before then did nothing (1 run
    # in 15, loaded), so windows are made only after it.
    "mutter": row(["mutter", "--x11", "--replace", "--sm-disable"], app_request="attention",
                  env={"MUTTER_DEBUG": "prefs"},
                  settled="PREFS: Notifying listeners that pref KEYBINDINGS changed"),
    "kwin_x11": row(["kwin_x11", "--replace"], env={"KWIN_COMPOSE": "N"},
                    app_request="attention",
                    blink={"active": RESTACKS, "background": ("stays-down", "kept")}),
    # Without a session bus: "Xfconf could not be initialized". An application's request
    # activates every time, real programs' windows included (tests/real_apps): its default
    # settings do not prevent focus stealing.
    "xfwm4": row(["dbus-run-session", "--", "xfwm4", "--replace", "--compositor=off"],
                 blink={"active": ("restacks", "uncovered"),
                        "background": ("restacks", "target")}, raise_restores=True),
    # Its default style runs a wallpaper setter that, finding none, opens an xmessage window,
    # which takes the focus at some moment of a test.
    "fluxbox": row(["fluxbox"], files={".fluxbox/overlay": "background: none\n"},
                   blink={"active": IGNORED, "background": ("stays-down", "kept")}),
    "icewm": row(["icewm"], blink={"active": ("restacks", "uncovered"),
                                   "background": RESTACKS}),
    "awesome": row(["awesome"], blink={"active": IGNORED, "background": IGNORED}),
    "bspwm": row(["bspwm"], iconifies=False, desktops=False,
                 blink={"active": IGNORED, "background": IGNORED}),
    # Keeps a minimized window framed and listed when its application withdraws it.
    "herbstluftwm": row(["herbstluftwm", "--autostart", "/dev/null"], app_request="attention",
                        lets_go_of_minimized=False, desktops=False,
                        blink={"active": IGNORED, "background": IGNORED}),
}


def installed(name):
    manager = MANAGERS[name]
    program = manager.command[2] if manager.command[0] == "dbus-run-session" else \
        manager.command[0]
    return shutil.which(program) is not None

"""The window managers the X11 tests run under: how each starts headless on Xvfb, and what it does
with pktraise's requests where that departs from openbox (measured here; docs/pktraise.1 tells
users the same).

Each row's fields:
  command       argv; "{config}" is replaced by a file holding `config`
  config        text of that file, or None
  env           extra environment
  iconifies     honours WM_CHANGE_STATE IconicState
  app_request   what an application's _NET_ACTIVE_WINDOW request (flash mode) does for a
                background window once the user has worked elsewhere: "activates" or "attention"
                (refused, _NET_WM_STATE_DEMANDS_ATTENTION set instead)
  blink         what the confirmation blink does to the active window: "restacks" (bottom, then
                top), "stays-down" (lowered, the raise refused) or "ignored" (no restack at all)
  desktops      moves a window to another desktop with wmctrl -t (not a tiler's workspaces)
  known_limit   why it cannot start on this machine, or None: a manager that does not start is a
                failure under make test unless this says why
"""
import collections
import shutil

Manager = collections.namedtuple(
    "Manager", "command config env iconifies app_request blink desktops known_limit")


def row(command, config=None, env=None, iconifies=True, app_request="activates",
        blink="restacks", desktops=True, known_limit=None):
    return Manager(command, config, env or {}, iconifies, app_request, blink, desktops,
                   known_limit)


MANAGERS = {
    "openbox": row(["openbox", "--sm-disable", "--config-file", "/dev/null"]),
    "metacity": row(["metacity", "--replace", "--sm-disable"], app_request="attention"),
    # The default configuration starts a wizard, a bar and applets.
    "i3": row(["i3", "-a", "-c", "{config}"],
              config="# i3 config file (v4)\nfont pango:monospace 8\n",
              iconifies=False, blink="ignored", desktops=False),
    "mutter": row(["mutter", "--x11", "--replace", "--sm-disable"], app_request="attention"),
    "kwin_x11": row(["kwin_x11", "--replace"], env={"KWIN_COMPOSE": "N"},
                    app_request="attention", blink="stays-down"),
    # Without a session bus: "Xfconf could not be initialized".
    "xfwm4": row(["dbus-run-session", "--", "xfwm4", "--replace", "--compositor=off"]),
    "fluxbox": row(["fluxbox"], blink="stays-down"),
    "icewm": row(["icewm"]),
    "awesome": row(["awesome"], blink="ignored"),
    "bspwm": row(["bspwm"], iconifies=False, blink="ignored", desktops=False),
    "herbstluftwm": row(["herbstluftwm", "--autostart", "/dev/null"], app_request="attention",
                        blink="ignored", desktops=False),
}


def installed(name):
    manager = MANAGERS[name]
    program = manager.command[2] if manager.command[0] == "dbus-run-session" else \
        manager.command[0]
    return shutil.which(program) is not None

"""The real Debian programs the real_apps tests drive, one row each, and how to open their
dialogs without a keyboard (their toolkits export actions on the session bus).

Each row's fields:
  argv      how it starts
  app       the application id given to --app for its X11 windows (the WM_CLASS class), the same
            on every desktop (matched regardless of case: KWin lowercases it)
  wayland_app
            the id of its Wayland windows (their app_id); None for a program that has only X11
            windows (which sway's XWayland gives the X11 id)
  title     a text that the title of its main window, and of no other window, contains
  dialogs   (name, modal, gdbus argv) for each dialog: the call that opens it over the program's
            session bus; "{bus}" stands for the program's own connection to it
"""
import collections

Program = collections.namedtuple("Program", "argv app wayland_app title dialogs")


def qt_action(path):
    return ["gdbus", "call", "--session", "--dest", "{bus}", "--object-path", path, "--method",
            "org.qtproject.Qt.QAction.trigger"]


def gtk_action(name, path, action):
    return ["gdbus", "call", "--session", "--dest", name, "--object-path", path, "--method",
            "org.gtk.Actions.Activate", action, "[]", "{}"]


PROGRAMS = {
    # GTK 3
    "mousepad": Program(["mousepad"], "Mousepad", "mousepad", "Mousepad", [
        ("save-as", True, gtk_action("org.xfce.mousepad", "/org/xfce/mousepad/window/1",
                                     "file.save-as")),
        ("preferences", False, gtk_action("org.xfce.mousepad", "/org/xfce/mousepad",
                                          "preferences")),
    ]),
    # GTK 4
    "gnome-text-editor": Program(["gnome-text-editor"], "gnome-text-editor",
                                 "org.gnome.TextEditor", "Text Editor", [
        ("about", True, gtk_action("org.gnome.TextEditor", "/org/gnome/TextEditor", "about")),
    ]),
    # Qt 5
    "kcalc": Program(["kcalc"], "kcalc", "org.kde.kcalc", "KCalc", [
        ("configure", False, qt_action("/kcalc/MainWindow_1/actions/options_configure")),
    ]),
    "qterminal": Program(["qterminal"], "qterminal", "qterminal", "Shell No. 1", []),
    # Wine's own program: its windows are Wine's USER32 ones
    "notepad": Program(["wine", "notepad"], "notepad.exe", None, "Notepad", []),
    # A terminal of its own toolkit (Xt), its title in Latin-1 (which reaches sway's listing as
    # it is, not as UTF-8: the text looked for stops before the accent)
    "xterm": Program(["xterm", "-title", "xterm réel"], "XTerm", None, "xterm r", []),
}

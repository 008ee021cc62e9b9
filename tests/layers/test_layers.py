"""No file includes a layer above its own: the layers of pktraise's sources, top down, as
docs/architecture.md draws them. A desktop includes no other desktop; only the chooser includes
desktops."""
import os
import re
import sys
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", ".."))
# A desktop is a folder of window/ with the header of its table, *_desktop.h.
DESKTOPS = tuple(sorted(
    name for name in os.listdir(os.path.join(ROOT, "window"))
    if os.path.isdir(os.path.join(ROOT, "window", name)) and
    any(f.endswith("_desktop.h") for f in os.listdir(os.path.join(ROOT, "window", name)))))

# (layer, rank): a file may include its own rank or a higher one. The first match counts.
LAYERS = [
    (re.compile(r"^main\.cpp$"), "program", 0),
    (re.compile(r"^capture/"), "capture", 10),
    (re.compile(r"^window/(desktop|window_handle)\.h$"), "seam", 60),
    (re.compile(r"^window/[^/]+$"), "window control", 20),
    (re.compile(r"^run_settings\.(h|cpp)$"), "run settings", 25),
    (re.compile(r"^window/choice/"), "chooser", 30),
    (re.compile(r"^window/(%s)/" % "|".join(DESKTOPS)), "desktop", 40),
    (re.compile(r"^window/linux/"), "shared by the desktops", 50),
    (re.compile(r"^common/"), "common", 70),
    (re.compile(r"^console/"), "console", 70),
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    for pattern, name, rank in LAYERS:
        if pattern.search(path):
            return name, rank
    return None


def desktop_of(path):
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "window" and parts[1] in DESKTOPS else None


def sources(root):
    for folder in ("", "capture", "window", "common", "console"):
        top = os.path.join(root, folder)
        for here, dirs, files in os.walk(top):
            if not folder:
                dirs[:] = []
            for name in files:
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(here, name), root)


def faults(root):
    """(file, included, why) for every include that breaks the rule."""
    found = []
    for path in sorted(sources(root)):
        own = layer_of(path)
        if own is None:
            found.append((path, "", "belongs to no layer"))
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if not os.path.exists(os.path.join(root, included)):
                continue  # generated (protocol code) or a system header in quotes
            theirs = layer_of(included)
            if theirs is None:
                found.append((path, included, "includes a file of no layer"))
            elif theirs[1] < own[1]:
                found.append((path, included, "%s includes %s, a layer above it"
                               % (own[0], theirs[0])))
            elif (desktop_of(path) and desktop_of(included) and
                  desktop_of(path) != desktop_of(included)):
                found.append((path, included, "one desktop includes another"))
    return found


class Layers(unittest.TestCase):
    def test_no_file_includes_a_layer_above_its_own(self):
        self.assertEqual(faults(ROOT), [])

    def test_the_rule_sees_each_kind_of_fault(self):
        # A small tree of the same shape, with one fault of each kind.
        import tempfile
        files = {
            "window/linux/shared.h": '#include "window/x11/x11_desktop.h"\n',
            "window/x11/x11_desktop.h": '#include "window/gnome/gnome_desktop.h"\n',
            "window/gnome/gnome_desktop.h": '#include "window/desktop.h"\n',
            "window/desktop.h": '#include "window/window_handle.h"\n',
            "window/window_handle.h": "",
            "common/pause.h": '#include "window/activation.h"\n',
            "window/activation.h": '#include "window/choice/chooser.h"\n',
            "window/choice/chooser.h": '#include "window/gnome/gnome_desktop.h"\n',
            "window/stray/extra.h": "",
        }
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            got = {(path, why) for path, _, why in faults(root)}
        self.assertEqual(got, {
            ("window/linux/shared.h", "shared by the desktops includes desktop, a layer above it"),
            ("window/x11/x11_desktop.h", "one desktop includes another"),
            ("common/pause.h", "common includes window control, a layer above it"),
            ("window/stray/extra.h", "belongs to no layer"),
        })


if __name__ == "__main__":
    unittest.main()

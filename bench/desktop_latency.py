"""Frame -> active window on every desktop of bench/desktops.py: the X11 window managers of the
window tests under Xvfb, sway, KWin and GNOME headless. Per desktop a fresh session and
WARM_UP + N trials of bench/latency_trials.py, the spans median and max (ms):
  frame -> line     from just before the send to pktraise's "activate window" line;
  frame -> active   to the target active, as the desktop's side saw it (the root's
                    _NET_ACTIVE_WINDOW on X11, the window configured activated on Wayland);
  line -> active    the window part: the raise alone, whatever the capture does.
Goals per desktop (its row in bench/desktops.py): frame -> line median <= 1 ms everywhere;
frame -> active max <= 15 ms under openbox and GNOME, <= 50 ms under the other window managers
and KWin; on sway line -> active max <= 10 ms. kwin-quiet: trials after 30 s of quiet each;
gnome-overview: the overview shown before each marker, which the bridge hides first.

Usage (root): desktop_latency.py BUILD_DIR [DESKTOP...]   Environment: LATENCY_TRIALS (default
20)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import have_netns  # noqa: E402
import desktops  # noqa: E402
from latency_trials import (WARM_UP, goal_checks, percentiles, print_goals,  # noqa: E402
                            run_trials)

MARKER = "Wm7-LATENCY-q2"


def main():
    if not have_netns():
        print("desktop latency: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    desktops.configure(build)
    from xsession import WindowManagerDidNotStart  # noqa: E402
    trials = int(os.environ.get("LATENCY_TRIALS", "20"))
    print("frame -> active window on each desktop, %d trials after %d of warm-up (ms):"
          % (trials, WARM_UP))
    print("  %-15s %21s %21s %21s %11s %5s" % ("desktop", "frame -> line", "frame -> active",
                                               "line -> active", "warm-up max", "load"))
    checks = []
    for desktop in desktops.named(sys.argv[2:]):
        why = desktops.available(desktop)
        if why:
            print("  %-15s %s" % (desktop.name, why))
            continue
        try:
            result = run_trials(desktop, build, trials, MARKER, "10.76.0")
        except WindowManagerDidNotStart as e:
            print("  %-15s did not start: %s" % (desktop.name, e))
            checks.append(("%s starts" % desktop.name, False))
            continue
        cells = []
        for values in (result.line, result.active, result.window):
            p = percentiles(values)
            cells.append("median %4.1f max %5.1f" % (p["median"], p["max"]))
        print("  %-15s %s %11.1f %5.1f" % (desktop.name, " ".join(cells),
                                           max(result.warm_up or [0]), os.getloadavg()[0]),
              flush=True)
        checks += goal_checks(desktop.name, result, desktop.goals)
    missed = print_goals(checks)
    print("  all goals met" if not missed else "  %d goals MISSED" % missed)
    return 0


if __name__ == "__main__":
    sys.exit(main())

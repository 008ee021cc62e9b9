"""pktraise.exe as a Windows user runs it, on a Wine whose own wpcap.dll captures (it hands over
the Linux libpcap's frames; Wine 10 does, Wine 8's is a stub): real TCP segments on a veth pair
between two network namespaces reach pktraise.exe through that wpcap.dll and raise a window of
our Win32 test program. CTest registers this test only where the configure step measured such a
Wine (tests/wine/wine_capture_probe.cmake).

Every Wine process of the prefix (its services, the test program and pktraise.exe) runs in the
capturing namespace, where Wine lists the veth end as a device; the X display stays outside.

Environment (set by CTest): PKTRAISE_WINDOWS_BUILD (the cross build directory), PKTRAISE_WINE_ROOT
(where the Wine prefix goes).
"""
import os
import unittest

from wine_session import (BUILD, PKTRAISE_EXE, TAG, Wine, Win32TestClient, device_names,
                          start_in_background, wait_for, wait_for_blink)
from netns import NetPair, have_netns  # noqa: E402
from requirements import needs  # noqa: E402

WINE_ROOT = os.environ.get("PKTRAISE_WINE_ROOT", BUILD)
MARKER = b"e2e-wine-%d" % os.getpid()


@needs(have_netns(), "needs root for private network namespaces")
class WineEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = cls.enterClassContext(NetPair())
        cls.wine = cls.enterClassContext(Wine(WINE_ROOT, netns=cls.net.ns_capture))
        cls.host = Win32TestClient(cls.wine)
        cls.addClassCleanup(cls.host.close)
        status, out, err = cls.wine.run(PKTRAISE_EXE, ["-d", "0"])
        names = device_names(out)
        if status != 0 or cls.net.if_capture not in names:
            raise RuntimeError("%s is not in pktraise.exe -d 0: %r %r" % (cls.net.if_capture, out,
                                                                          err))
        cls.device = str(names.index(cls.net.if_capture) + 1)

    def test_segment_raises_the_background_window_until_the_interface_goes(self):
        target = self.host.create(TAG + " e2e target")
        other = self.host.create(TAG + " e2e other")
        self.host.zorder(target)
        proc, out = start_in_background(self, self.wine, [
            "-d", self.device, "-c", MARKER.decode(), "-w", str(target),
            "-n", self.net.addr_sender + "/32"])
        # The capture is open before the blink; the target then goes behind another window.
        wait_for_blink(self, self.host, target)
        self.assertEqual(self.host.foreground(other), other)
        self.host.focus_arrivals(target)

        # Through the filter of the sender's address; the first segment lacks the marker.
        self.net.send_segments([b"no marker here", b"before " + MARKER + b" after"])
        self.assertEqual(out.line(30), "activate window %d" % target)
        wait_for(lambda: self.host.focus_arrivals(target), "no focus for the target")
        # The focus comes with BringWindowToTop, which activates the window still minimized;
        # the restore follows (read in between once, on a loaded machine).
        wait_for(lambda: self.host.state(target)["iconic"] == 0, "the target restored")
        state = self.host.state(target)
        self.assertEqual((state["foreground"], state["iconic"], state["minimize_commands"]),
                         (target, 0, 1))

        # The loop ends only when the capture cannot go on; libpcap's reason comes through
        # Wine's wpcap.dll.
        self.net.delete_link()
        self.assertEqual((proc.wait(timeout=30), out.rest()), (1, ""))
        err = proc.stderr.read().decode("latin-1").replace("\r", "")
        self.assertRegex(err, r"^Error in pcap_loop: \S.*\n$")
        self.assertNotIn("ended unexpectedly", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)

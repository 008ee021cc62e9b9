"""The Windows build (cross-compiled with mingw-w64) run under Wine: its USER32 and its wpcap.dll
are real implementations of the platform that pktraise.exe is written against. Chosen frames at
chosen moments and the library's failures come from our scripted wpcap.dll
(tests/support/fake_pcap), put where Npcap installs its own; Wine's own wpcap.dll is run as it is
(CaptureTest: Wine 8's capture loop is a stub, Wine 10's captures).

Environment (set by CTest): PKTRAISE_WINDOWS_BUILD (the cross build directory, holding
pktraise.exe and tests/support/), PKTRAISE_WINDOWS_ZIP (the zip built there), PKTRAISE_LINUX_BINARY
(the Linux build of the same source, the reference for the command line's texts),
PKTRAISE_WINE_ROOT (where the Wine prefix goes), PKTRAISE_WINE_CAPTURES (1 or 0: whether the
configure step measured that Wine's own wpcap.dll captures; empty when it could not).

One Wine prefix and one Xvfb (no window manager, so that activation is deterministic) serve the
whole run; both are removed at the end. Every Wine call has a timeout.
"""
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zipfile

from wine_session import (BUILD, PKTRAISE_EXE, TAG, TEST_CLIENT_EXE, WPCAP_AS_FOUND,
                          WPCAP_FILES_ONLY, WPCAP_NONE, LineReader, Wine, Win32TestClient,
                          assert_blink, device_names, start_in_background, wait_for,
                          wait_for_blink)
import netns  # noqa: E402
from netns import NetPair, have_netns  # noqa: E402
from pktraise_run import FAKE_SCRIPT, Result  # noqa: E402
from requirements import missing, needs  # noqa: E402

LINUX_BINARY = os.environ.get("PKTRAISE_LINUX_BINARY", "")
WINE_ROOT = os.environ.get("PKTRAISE_WINE_ROOT", BUILD)
DRIVER_EXE = os.path.join(BUILD, "tests", "support", "window_driver.exe")
SCRIPTED_WPCAP = os.path.join(BUILD, "tests", "support", "fake_wpcap", "wpcap.dll")
# The same library depending on a Packet.dll, as Npcap's does, and the stand-in for that one.
SCRIPTED_WPCAP_WITH_PACKET = os.path.join(BUILD, "tests", "support", "fake_wpcap_with_packet",
                                          "wpcap.dll")
STAND_IN_PACKET = os.path.join(BUILD, "tests", "support", "fake_packet", "Packet.dll")
WINDOWS_ZIP = os.environ.get("PKTRAISE_WINDOWS_ZIP", "")
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


@contextlib.contextmanager
def copies_in(library, *folders):
    """Copies of a library file in folders while the context lasts."""
    placed = []
    try:
        for folder in folders:
            os.makedirs(folder, exist_ok=True)
            placed.append(shutil.copy(library, os.path.join(folder,
                                                            os.path.basename(library))))
        yield
    finally:
        for path in placed:
            os.remove(path)


def scripted_wpcap_in(*folders):
    """Copies of our scripted wpcap.dll in folders while the context lasts."""
    return copies_in(SCRIPTED_WPCAP, *folders)


wine = None


def setUpModule():
    global wine
    missing = [path for path in (PKTRAISE_EXE, TEST_CLIENT_EXE, DRIVER_EXE, SCRIPTED_WPCAP,
                                 SCRIPTED_WPCAP_WITH_PACKET, STAND_IN_PACKET, WINDOWS_ZIP,
                                 LINUX_BINARY)
               if not os.path.isfile(path)]
    if missing:
        raise RuntimeError("not built: %s" % ", ".join(missing))
    started = time.monotonic()
    wine = Wine(WINE_ROOT).__enter__()
    print("wine prefix ready in %.1f s" % (time.monotonic() - started), file=sys.stderr)


def tearDownModule():
    if wine:
        wine.__exit__(None, None, None)


class CommandLineTest(unittest.TestCase):
    """The command line's texts and statuses are the parsing library's, the same on both builds."""

    # Wine hands the program its DOS path as argv[0]; the usage layout depends on that name's
    # length, so the Linux build is run under the same argv[0].
    PROGRAM = "Z:" + os.path.abspath(PKTRAISE_EXE).replace("/", "\\")

    def linux(self, args):
        proc = subprocess.run([self.PROGRAM, *args], executable=LINUX_BINARY,
                              capture_output=True, timeout=30)
        return (proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1"))

    def test_same_as_linux_build(self):
        cases = [
            ["--version"],
            ["-h"],
            ["-d", "x"],
            ["-c", "abc", "-c", "def"],
            ["--no-such-option"],
            ["-w"],
        ]
        for args in cases:
            with self.subTest(args=args):
                expected = self.linux(args)
                got = wine.run(PKTRAISE_EXE, args)
                # Once in about 50 loaded suite runs Wine 8 handed on nothing of what the
                # program wrote (its status right, both streams empty; not seen again in 22
                # runs side by side). These runs change nothing, so such a one runs again.
                if got[1:] == ("", "") and expected[1:] != ("", ""):
                    print("wine: %s: no output came through, run again" % " ".join(args),
                          file=sys.stderr)
                    got = wine.run(PKTRAISE_EXE, args)
                self.assertEqual(got, expected)

    def test_version_and_usage(self):
        status, out, _ = wine.run(PKTRAISE_EXE, ["--version"])
        self.assertEqual((status, out), (0, "\n%s  version: none\n\n" % self.PROGRAM))
        status, out, _ = wine.run(PKTRAISE_EXE, ["-h"])
        self.assertEqual(status, 0)
        for text in ("<index number>", "<window handle>", "<capture string>", "<ip network>",
                     "<search string>", "--flash"):
            self.assertIn(text, out)


class WindowListingTest(unittest.TestCase):
    """pktraise.exe -l against windows of our test program."""

    @classmethod
    def setUpClass(cls):
        cls.host = Win32TestClient(wine)
        cls.title = TAG + " Listing Alpha"
        cls.same = [cls.host.create(cls.title), cls.host.create(cls.title)]
        cls.lower = cls.host.create(TAG + " listing alpha")
        # 1023 characters survive the 1024-byte title buffer; the marker lies beyond them.
        cls.long_title = TAG + " long " + "x" * (1023 - len(TAG) - 6) + "BEYOND"
        cls.long = cls.host.create(cls.long_title)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def listing(self, text):
        status, out, err = wine.run(PKTRAISE_EXE, ["-l", text])
        self.assertEqual((status, err), (0, ""))
        return out

    def test_format_and_duplicates(self):
        out = self.listing(TAG + " Listing")
        expected = sorted("%10d\t%s\n" % (h, self.title) for h in self.same)
        self.assertEqual(sorted(out.splitlines(keepends=True)), expected)

    def test_ansi_titles_keep_their_letters_and_lose_their_controls(self):
        # Titles come in the ANSI code page: é (0xE9) and the C1 range's letters are text there;
        # an escape is not.
        window = self.host.create(TAG + " ansi \xe9t\xe9 \x9b \x1b[2J")
        self.assertEqual(self.listing(TAG + " ansi"),
                         "%10d\t%s ansi \xe9t\xe9 \x9b ?[2J\n" % (window, TAG))

    def test_case_sensitive(self):
        self.assertEqual(self.listing(TAG + " listing"), "%10d\t%s\n" % (self.lower,
                                                                         TAG + " listing alpha"))
        self.assertEqual(self.listing(TAG + " LISTING"), "")

    def test_long_title_cut_to_buffer(self):
        self.assertEqual(self.listing(TAG + " long "),
                         "%10d\t%s\n" % (self.long, self.long_title[:1023]))
        self.assertEqual(self.listing("BEYOND"), "")

    def test_list_ends_before_anything_else(self):
        status, out, _ = wine.run(PKTRAISE_EXE, ["-l", TAG + " none", "-c", "x", "-d", "0"])
        self.assertEqual((status, out), (0, ""))


class ActivationTest(unittest.TestCase):
    """The activation that a matching frame triggers, run through window_driver.exe on windows
    of our test program; the assertions are on what USER32 reports afterwards."""

    @classmethod
    def setUpClass(cls):
        cls.host = Win32TestClient(wine)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def setUp(self):
        name = TAG + " " + self.id().rsplit(".", 1)[-1]
        self.target = self.host.create(name + " target")
        self.other = self.host.create(name + " other")

    def activate(self, handle, *mode):
        status, out, err = wine.run(DRIVER_EXE, ["activate", str(handle), *mode])
        self.assertEqual((status, out, err), (0, "activate window %d\n" % handle, ""))

    def test_minimize_and_restore_brings_background_window_to_front(self):
        self.assertEqual(self.host.foreground(self.other), self.other)
        self.activate(self.target)
        state = self.host.state(self.target)
        self.assertEqual(state["foreground"], self.target)
        self.assertEqual(state["iconic"], 0)
        self.assertEqual(state["minimize_commands"], 1)
        # Already in front: the next match only prints its line.
        self.activate(self.target)
        state = self.host.state(self.target)
        self.assertEqual((state["foreground"], state["iconic"], state["minimize_commands"]),
                         (self.target, 0, 1))

    def test_minimized_target_is_restored_without_minimize_command(self):
        self.host.minimize(self.target)
        self.host.foreground(self.other)
        self.assertEqual(self.host.state(self.target)["iconic"], 1)
        self.activate(self.target)
        state = self.host.state(self.target)
        self.assertEqual((state["foreground"], state["iconic"], state["minimize_commands"]),
                         (self.target, 0, 0))

    def test_owned_dialog_is_raised_instead_of_owner(self):
        dialog = self.host.popup(self.target, TAG + " owned dialog")
        self.assertEqual(self.host.state(self.target)["last_popup"], dialog)
        self.host.foreground(self.other)
        self.activate(self.target)
        self.assertEqual(self.host.foreground(), dialog)
        self.assertEqual(self.host.state(self.target)["minimize_commands"], 1)
        self.assertEqual(self.host.state(dialog)["iconic"], 0)

    def test_stale_handle_only_prints(self):
        # A window of a program that has ended, as a handle from an earlier run would be.
        ended = Win32TestClient(wine)
        stale = ended.create(TAG + " stale")
        ended.close()
        self.host.foreground(self.other)
        self.activate(stale)
        self.assertEqual(self.host.foreground(), self.other)
        self.assertEqual(self.host.state(self.target)["minimize_commands"], 0)
        self.assertEqual(self.host.state(self.other)["minimize_commands"], 0)

    def test_flash_makes_only_the_plain_request(self):
        self.host.foreground(self.other)
        self.activate(self.target, "--flash")
        state = self.host.state(self.target)
        self.assertEqual(state["minimize_commands"], 0)
        self.assertEqual(state["iconic"], 0)
        # Wine grants a background process's foreground request (Windows would flash instead).
        self.assertEqual(state["foreground"], self.target)

    def test_countdown_takes_window_in_front(self):
        self.host.foreground(self.target)
        status, out, err = wine.run(DRIVER_EXE, ["pick"], timeout=30)
        title = TAG + " test_countdown_takes_window_in_front target"
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "You have 5 seconds to bring the application into foreground. "
                              "GOGOGO!\n5...4...3...2...1...\nUsing handle %d (\"%s\")\n"
                         % (self.target, title))


def imported_dlls(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe],
                          capture_output=True, text=True, timeout=30, check=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}


def with_windows_line_ends(path):
    with open(path, "rb") as text:
        return text.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


class BuildTest(unittest.TestCase):
    def test_imports_only_system_dlls(self):
        # wpcap.dll is loaded at run time, from the capture library's folders only.
        imports = imported_dlls(PKTRAISE_EXE)
        self.assertIn("user32.dll", imports)
        self.assertLessEqual(imports, {"kernel32.dll", "msvcrt.dll", "user32.dll", "ws2_32.dll"})

    def test_zip_holds_program_readme_and_licence(self):
        folder = os.path.basename(WINDOWS_ZIP)[:-len(".zip")]
        with zipfile.ZipFile(WINDOWS_ZIP) as archive:
            files = {name for name in archive.namelist() if not name.endswith("/")}
            self.assertEqual(files, {folder + "/pktraise.exe", folder + "/README.txt",
                                     folder + "/LICENSE.txt"})
            self.assertEqual(archive.read(folder + "/README.txt"), with_windows_line_ends(
                os.path.join(SOURCE_DIR, "packaging", "windows", "README.txt")))
            self.assertEqual(archive.read(folder + "/LICENSE.txt"),
                             with_windows_line_ends(os.path.join(SOURCE_DIR, "LICENSE")))
            unpacked = archive.extract(folder + "/pktraise.exe", os.path.join(wine.drive_c, "zip"))
        # The program as shipped (stripped) runs and imports no more than the one built.
        self.assertLessEqual(imported_dlls(unpacked), imported_dlls(PKTRAISE_EXE))
        status, out, _ = wine.run(unpacked, ["--version"])
        self.assertEqual((status, out.split()[-2:]), (0, ["version:", "none"]))

    def test_readme_speaks_of_each_option_and_npcap_alone(self):
        with open(os.path.join(SOURCE_DIR, "packaging", "windows", "README.txt")) as f:
            readme = f.read()
        status, usage, _ = wine.run(PKTRAISE_EXE, ["-h"])
        self.assertEqual(status, 0)
        # The value-taking and switch options of the usage line; -h, --version and -- are the
        # parser's own, which the README sums up as "pktraise -h lists all options".
        options = set(re.findall(r"\[(-{1,2}\w+)", usage)) - {"-h", "--version", "--"}
        self.assertGreater(len(options), 7, usage)
        for option in sorted(options):
            self.assertRegex(readme, r"(?<![\w-])%s(?![\w-])" % re.escape(option))
        # WinPcap only in what the program prints (indented blocks, quotes) or Npcap's own words.
        prose = re.sub(r'"[^"]*"', "", re.sub(r"(?m)^    .*$", "", readme))
        self.assertNotIn("WinPcap", prose)


class DeviceListTest(unittest.TestCase):
    def test_lists_the_interfaces_wine_enumerates(self):
        # Wine's wpcap.dll describes each device by its Linux interface name and lists only the
        # network interfaces (none of libpcap's pseudo-devices such as "any"). Interfaces that
        # come or go meanwhile make a retry.
        for _ in range(3):
            before = sorted(os.listdir("/sys/class/net"))
            status, out, err = wine.run(PKTRAISE_EXE, ["-d", "0"])
            if before == sorted(os.listdir("/sys/class/net")):
                break
        self.assertEqual((status, err), (0, ""))
        names = device_names(out)
        self.assertEqual(out, "".join("%d - %s\n" % (n, name)
                                      for n, name in enumerate(names, start=1)))
        self.assertEqual(sorted(names), before)


WINE_CAPTURES = os.environ.get("PKTRAISE_WINE_CAPTURES", "")


@needs(have_netns(), "needs root to open a capture in a network namespace of its own")
class CaptureTest(unittest.TestCase):
    """Live capture through Wine's own wpcap.dll on the loopback interface of a private network
    namespace (Wine names the devices after the adapters its own services see, and those run
    outside it, so of the namespace's interfaces only loopback is listed). What the loop does
    there the configure step measured (PKTRAISE_WINE_CAPTURES): Wine 8's pcap_loop is a stub
    that fails at once, Wine 10's hands over frames (test_wine_end_to_end.py follows one from
    another namespace)."""

    @classmethod
    def setUpClass(cls):
        cls.net = cls.enterClassContext(NetPair())
        cls.host = Win32TestClient(wine)
        cls.addClassCleanup(cls.host.close)
        cls.target = cls.host.create(TAG + " capture target")
        cls.other = cls.host.create(TAG + " capture other")

    def in_namespace(self, argv):
        return self.net.argv_in(self.net.ns_capture, argv)

    def loopback_number(self):
        status, out, _ = wine.run(PKTRAISE_EXE, ["-d", "0"], wrap=self.in_namespace)
        self.assertEqual(status, 0)
        return str(device_names(out).index("lo") + 1)

    def test_full_run(self):
        self.host.zorder(self.target)
        args = ["-c", "needle", "-w", str(self.target), "-d", self.loopback_number()]
        if WINE_CAPTURES == "0":
            status, out, err = wine.run(PKTRAISE_EXE, args, wrap=self.in_namespace)
            self.assertEqual(out, NO_NETWORK)
            # The stub fails at once with an empty error text; the loop's end is still reported
            # as the failure it is.
            self.assertEqual((status, err), (1, LOOP_ENDED_WITHOUT_REASON))
            assert_blink(self, self.host.zorder(self.target))
        elif WINE_CAPTURES == "1":
            _, out = start_in_background(self, wine, args, wrap=self.in_namespace)
            self.assertEqual(out.line(30) + "\n", NO_NETWORK)
            wait_for_blink(self, self.host, self.target)
            self.host.foreground(self.other)
            self.host.focus_arrivals(self.target)
            # From the namespace's own address to its listener: over loopback.
            self.net.run_in(self.net.ns_capture, [
                sys.executable, netns.__file__, "send", self.net.addr_capture, str(self.net.port),
                self.net.addr_capture, "0.1", b"INVITE needle SIP/2.0".hex()],
                check=True, capture_output=True)
            self.assertEqual(out.line(30), "activate window %d" % self.target)
            wait_for(lambda: self.host.focus_arrivals(self.target), "no focus for the target")
            self.assertEqual(self.host.state(self.target)["foreground"], self.target)
        else:
            missing("whether Wine's wpcap.dll captures was not measured: configure as root")

    def test_filter_failure_after_open(self):
        status, out, err = wine.run(PKTRAISE_EXE, [
            "-c", "needle", "-w", str(self.target), "-d", self.loopback_number(),
            "-n", "10.0.0.0/99"], wrap=self.in_namespace)
        self.assertEqual((status, out, err), (
            255, "Internal error: Unable to compile packet filter: "
                 "ip and tcp and src net 10.0.0.0/99\n", ""))


# The scripted library's devices: two adapters and the dial-up adapter between them.
SCRIPTED_DEVICES = ("dev=rpcap://\\Device\\NPF_{A}|Scripted adapter A|255.255.0.0;"
                    "dev=rpcap://\\Device\\NPF_GenericDialupAdapter|Dial-up adapter|;"
                    "dev=rpcap://\\Device\\NPF_{B}||")
SCRIPTED_LIST = "1 - Scripted adapter A\n2 - Dial-up adapter\n3 - (No description available)\n"
SCRIPTED_END = "loop=error:scripted end of capture"
LOOP_ENDED = "Error in pcap_loop: scripted end of capture\n"
LOOP_ENDED_WITHOUT_REASON = "Error in pcap_loop: the capture ended unexpectedly (result -1)\n"
NO_NETWORK = "No network range provided. Listening on every data.\n"
NPCAP_ENUMERATION = "pcap_findalldevs_ex(rpcap://) in C:\\windows\\system32\\Npcap\\wpcap.dll"
NO_WPCAP = ("Npcap is not installed: wpcap.dll was found neither in C:\\windows\\system32\\Npcap "
            "nor in C:\\windows\\system32. Install Npcap from https://npcap.com; an install in its "
            "WinPcap-compatible mode, or WinPcap, works too.\n")


def tcp_frame(payload):
    """An Ethernet frame holding one IPv4 TCP segment from 10.1.2.3, as the script's hex."""
    tcp = struct.pack("!HHIIBBHHH", 40000, 5060, 1, 0, 5 << 4, 0x18, 65535, 0, 0)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), 0, 0x4000, 64, 6, 0,
                     bytes([10, 1, 2, 3]), bytes([10, 1, 9, 9]))
    return (bytes.fromhex("020000000001" "020000000002" "0800") + ip + tcp + payload).hex()


MATCHING = tcp_frame(b"INVITE needle SIP/2.0")
NOT_MATCHING = tcp_frame(b"INVITE haystack SIP/2.0")


class LibraryLoadingTest(unittest.TestCase):
    """Where pktraise.exe takes wpcap.dll from: always with a copy of the scripted one planted in
    the program's folder, which is also the current folder."""

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(wine.drive_c, "planted")
        os.makedirs(cls.folder, exist_ok=True)
        cls.exe = shutil.copy(PKTRAISE_EXE, cls.folder)
        cls.enterClassContext(scripted_wpcap_in(cls.folder))

    def test_search_order(self):
        npcap = os.path.join(wine.system32, "Npcap")
        cases = [
            # copy in Npcap's folder, Wine's own in System32, args, library used (None: none)
            (True, True, ["-d", "0"], "scripted"),
            (False, True, ["-d", "0"], "Wine's"),
            (False, False, ["-d", "0"], None),
            # Loaded only when a capture function is first needed.
            (False, False, ["-l", TAG + " no such title"], "unused"),
        ]
        for in_npcap, system32, args, used in cases:
            with self.subTest(in_npcap=in_npcap, system32=system32, args=args):
                with scripted_wpcap_in(*([npcap] if in_npcap else [])):
                    result = Result(*wine.run(self.exe, args, env={
                        FAKE_SCRIPT: SCRIPTED_DEVICES,
                        "WINEDLLOVERRIDES": WPCAP_AS_FOUND if system32 else WPCAP_NONE}))
                if used == "scripted":
                    self.assertEqual((result.status, result.stdout, result.stderr, result.calls),
                                     (0, SCRIPTED_LIST, "", [NPCAP_ENUMERATION]))
                elif used == "Wine's":
                    self.assertEqual((result.status, result.stderr, result.calls), (0, "", []))
                    self.assertIn("lo", device_names(result.stdout))
                elif used is None:
                    self.assertEqual((result.status, result.stdout, result.stderr, result.calls),
                                     (1, "", NO_WPCAP, []))
                else:
                    self.assertEqual((result.status, result.stdout, result.stderr), (0, "", ""))


    def test_dependencies_only_from_the_library_folders(self):
        # Npcap's wpcap.dll needs its Packet.dll: that one is taken from wpcap.dll's own folder
        # or System32, never from the program's or the current folder, where anyone who can write
        # there could plant one.
        npcap = os.path.join(wine.system32, "Npcap")
        current = os.path.join(wine.drive_c, "current")
        os.makedirs(current, exist_ok=True)
        loaded = "Packet.dll loaded from C:\\windows\\system32\\%sPacket.dll"
        enumeration = ("pcap_findalldevs_ex(rpcap://) in C:\\windows\\system32\\Npcap\\"
                       "wpcap.dll beside pktraise stand-in")
        folders = {"program": self.folder, "current": current}
        cases = [
            # Packet.dll's folder below System32, the folders planted in, the library's log
            ("Npcap", ["program", "current"], [loaded % "Npcap\\", enumeration]),
            ("", ["program", "current"], [loaded % "", enumeration]),
            # No Packet.dll where it may come from: wpcap.dll cannot be loaded at all.
            (None, ["program"], []),
            (None, ["current"], []),
        ]
        with copies_in(SCRIPTED_WPCAP_WITH_PACKET, npcap):
            for packet_folder, planted, calls in cases:
                with self.subTest(packet=packet_folder, planted=planted):
                    placed = [folders[name] for name in planted] + (
                        [os.path.join(wine.system32, packet_folder)]
                        if packet_folder is not None else [])
                    with copies_in(STAND_IN_PACKET, *placed):
                        result = Result(*wine.run(self.exe, ["-d", "0"], cwd=current, env={
                            FAKE_SCRIPT: SCRIPTED_DEVICES, "WINEDLLOVERRIDES": WPCAP_FILES_ONLY}))
                    self.assertEqual(result.calls, calls, result)
                    if calls:
                        self.assertEqual((result.status, result.stdout, result.stderr),
                                         (0, SCRIPTED_LIST, ""), result)
                    else:
                        self.assertEqual((result.status, result.stdout, result.stderr),
                                         (1, "", NO_WPCAP), result)


class ScriptedCaptureTest(unittest.TestCase):
    """pktraise.exe through the scripted wpcap.dll in Npcap's folder: the filter it installs, and
    frames through the Windows frame header and the matcher into USER32's activation of a real
    Wine window."""

    @classmethod
    def setUpClass(cls):
        cls.enterClassContext(scripted_wpcap_in(os.path.join(wine.system32, "Npcap")))
        cls.host = Win32TestClient(wine)
        cls.addClassCleanup(cls.host.close)
        cls.target = cls.host.create(TAG + " scripted target")

    def test_filter_and_library_calls(self):
        target = str(self.target)
        opened_without_address = [NPCAP_ENUMERATION, "pcap_open_live(\\Device\\NPF_{B}, 65536, 1, 100)",
                    "pcap_setmintocopy(0)", "pcap_setbuff(8388608)",
                    "pcap_compile(ip and tcp, 1, 255.255.255.0)",
                    "pcap_setfilter", "pcap_loop(0)", "pcap_freealldevs"]
        cases = [
            # args, how the loop ends, status, stdout, stderr, library calls
            (["-d", "0"], SCRIPTED_END, 0, SCRIPTED_LIST, "", [NPCAP_ENUMERATION]),
            (["-c", "needle", "-w", target, "-d", "1", "-n", "10.1.0.0/16"], SCRIPTED_END, 1, "",
             LOOP_ENDED, [
                NPCAP_ENUMERATION, "pcap_open_live(\\Device\\NPF_{A}, 65536, 1, 100)",
                "pcap_setmintocopy(0)", "pcap_setbuff(8388608)",
                "pcap_compile(ip and tcp and src net 10.1.0.0/16, 1, 255.255.0.0)",
                "pcap_setfilter", "pcap_loop(0)", "pcap_freealldevs"]),
            # The driver's buffer from -B, and the UDP and IPv6 filter.
            (["-c", "needle", "-w", target, "-d", "1", "-B", "65536", "--udp", "--ipv6"],
             SCRIPTED_END, 1, NO_NETWORK, LOOP_ENDED, [
                NPCAP_ENUMERATION, "pcap_open_live(\\Device\\NPF_{A}, 65536, 1, 100)",
                "pcap_setmintocopy(0)", "pcap_setbuff(67108864)",
                "pcap_compile((ip or ip6) and (tcp or udp), 1, 255.255.0.0)",
                "pcap_setfilter", "pcap_loop(0)", "pcap_freealldevs"]),
            # A device without addresses: the default netmask.
            (["-c", "needle", "-w", target, "-d", "3"], SCRIPTED_END, 1, NO_NETWORK, LOOP_ENDED,
             opened_without_address),
            # A loop that fails without a reason, as Wine 8's own does at once: still reported as
            # the failure it is.
            (["-c", "needle", "-w", target, "-d", "3"], "loop=error:", 1, NO_NETWORK,
             LOOP_ENDED_WITHOUT_REASON, opened_without_address),
        ]
        for args, loop_end, status, stdout, stderr, calls in cases:
            with self.subTest(args=args, loop_end=loop_end):
                result = Result(*wine.run(PKTRAISE_EXE, args,
                                          env={FAKE_SCRIPT: SCRIPTED_DEVICES + ";" + loop_end}))
                self.assertEqual((result.status, result.stdout, result.stderr, result.calls),
                                 (status, stdout, stderr, calls))

    def run_frames(self, args, frames, between):
        """Runs pktraise.exe on the frames; between() runs once its capture loop has started,
        before the first frame is delivered."""
        script = ";".join([SCRIPTED_DEVICES, "wait=stdin"] + ["frame=" + f for f in frames] +
                          [SCRIPTED_END])
        proc = subprocess.Popen(wine.argv(PKTRAISE_EXE, args, 60), cwd=BUILD,
                                env=dict(wine.env, **{FAKE_SCRIPT: script}),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        errors = LineReader(proc.stderr, "pktraise.exe")
        try:
            lines = []
            while not lines or lines[-1] != "fakepcap: pcap_loop(0)\n":
                try:
                    lines.append(errors.line(60) + "\n")
                except RuntimeError as error:
                    raise AssertionError("no capture loop: %s after %r" % (error, lines))
            between()
            proc.stdin.write(b"frames\n")
            proc.stdin.close()
            out = proc.stdout.read().decode("latin-1").replace("\r", "")
            err = "".join(lines) + errors.rest()
            return Result(proc.wait(timeout=60), out, err)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            errors.close()
            proc.stdout.close()

    def test_drops_read_through_wpcap(self):
        # The kernel's (here the driver's) drop count comes from wpcap.dll's pcap_stats, read
        # once a second while the loop runs; the first growth is reported at once.
        script = ";".join([SCRIPTED_DEVICES, "stats=0,7", "wait=stdin", SCRIPTED_END])
        proc = subprocess.Popen(wine.argv(PKTRAISE_EXE, ["-c", "needle", "-w", str(self.target),
                                                         "-d", "1"], 60), cwd=BUILD,
                                env=dict(wine.env, **{FAKE_SCRIPT: script}),
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        errors = LineReader(proc.stderr, "pktraise.exe")
        try:
            lines = []
            while not lines or not lines[-1].startswith("pktraise: "):
                lines.append(errors.line(60))
            proc.stdin.write(b"end\n")
            proc.stdin.close()
            rest = errors.rest()
            status = proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            errors.close()
        self.assertEqual(lines[-1], "pktraise: the kernel dropped 7 frames since the capture "
                                    "started, which pktraise did not take in time: a match "
                                    "among them may have been missed. A larger capture buffer "
                                    "helps (-B KiB, now 8192).")
        self.assertEqual((status, rest.replace("fakepcap: pcap_freealldevs\n", "")),
                         (1, LOOP_ENDED))

    def test_frames_activate_the_window(self):
        cases = [
            # name, extra args, frames, target before the frames, activations, target's state
            ("two matches: the first raises, the second finds it in front", [],
             [MATCHING, NOT_MATCHING, MATCHING], "background", 2,
             {"foreground": "target", "iconic": 0, "minimize_commands": 1}),
            ("no match", [], [NOT_MATCHING, NOT_MATCHING], "background", 0,
             {"foreground": "other", "iconic": 0, "minimize_commands": 0}),
            ("minimized: restored without a second minimize", [], [MATCHING], "minimized", 1,
             {"foreground": "target", "iconic": 0, "minimize_commands": 0}),
            # Wine grants the plain request (Windows would flash the taskbar button instead).
            ("flash mode", ["-f"], [MATCHING, MATCHING], "background", 2,
             {"foreground": "target", "iconic": 0, "minimize_commands": 0}),
        ]
        for name, extra, frames, before, activations, expected in cases:
            with self.subTest(name):
                target = self.host.create("%s %s target" % (TAG, name))
                other = self.host.create("%s %s other" % (TAG, name))
                self.host.zorder(target)

                def between():
                    # The blink is over before the loop starts; then the target goes behind.
                    assert_blink(self, self.host.zorder(target))
                    if before == "minimized":
                        self.host.minimize(target)
                    self.host.foreground(other)

                result = self.run_frames(["-c", "needle", "-w", str(target), "-d", "1", *extra],
                                         frames, between)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, NO_NETWORK + "activate window %d\n" % target * activations,
                                  LOOP_ENDED))
                state = self.host.state(target)
                names = {target: "target", other: "other"}
                self.assertEqual({"foreground": names.get(state["foreground"], state["foreground"]),
                                  "iconic": state["iconic"],
                                  "minimize_commands": state["minimize_commands"]}, expected)

    def test_a_named_window_is_looked_for_at_each_match(self):
        cases = [
            # extra args, whether the window opened during the capture is raised
            (["--title"], True),
            # The application id is the program's file name without .exe, in any case.
            (["--app", "WIN32_TEST_CLIENT", "--title"], True),
            (["--app", "notepad", "--title"], False),
        ]
        for number, (extra, raised) in enumerate(cases):
            title = "%s named target %d" % (TAG, number)
            extra = extra + [title]
            with self.subTest(extra):
                made = []

                def between():
                    # The window comes after pktraise.exe has started: no countdown, no blink.
                    made.append(self.host.create(title))
                    other = self.host.create(TAG + " named other")
                    self.host.foreground(other)

                result = self.run_frames(["-c", "needle", "-d", "1", *extra], [MATCHING],
                                         between)
                line = ("activate window %d\n" % made[0] if raised else
                        'no window to activate: none has application id "notepad" and a title '
                        'containing "%s"\n' % title)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, NO_NETWORK + line, LOOP_ENDED))
                self.assertEqual(self.host.state(made[0])["foreground"] == made[0], raised)

    def test_of_equal_windows_the_first_in_z_order_is_raised(self):
        # Windows tells no recency: of two windows of one title, the one nearer the front, as
        # EnumWindows lists them, is the one active last.
        for front in (0, 1):
            title = "%s twin title %d" % (TAG, front)
            with self.subTest(front=front):
                made = []

                def between():
                    made.extend([self.host.create(title), self.host.create(title)])
                    # Activation does not reorder Wine's windows: the order is set as such.
                    self.host.top(made[1 - front])
                    self.host.top(made[front])
                    other = self.host.create(TAG + " twin other %d" % front)
                    self.host.top(other)
                    self.host.foreground(other)
                    listed = wine.run(PKTRAISE_EXE, ["-l", title])[1]
                    self.assertEqual([int(line.split()[0]) for line in listed.splitlines()],
                                     [made[front], made[1 - front]])

                result = self.run_frames(["-c", "needle", "-d", "1", "--title", title],
                                         [MATCHING], between)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, NO_NETWORK + "activate window %d\n" % made[front],
                                  LOOP_ENDED))
                self.assertEqual(self.host.state(made[front])["foreground"], made[front])


if __name__ == "__main__":
    unittest.main(verbosity=2)

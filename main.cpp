// pktraise: raises a chosen window whenever a captured IPv4 TCP frame contains a given string.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <tclap/CmdLine.h>

#include "capture/capture_devices.h"
#include "capture/live_capture.h"
#include "run_settings.h"
#include "window/raise_worker.h"
#include "window/window_control.h"

namespace {

// A usage error of the options' combination or range, reported as the parser reports its own.
[[noreturn]] void usage_error(TCLAP::CmdLine& cmd, const std::string& message,
                              const std::string& arg) {
    TCLAP::CmdLineParseException error(message, arg);
    try {
        cmd.getOutput()->failure(cmd, error);
    } catch (TCLAP::ExitException& exit) {
        std::exit(exit.getExitStatus());
    }
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    // Every line must reach a pipe or a log at once; Windows' C runtime has no line buffering,
    // so stdout is left unbuffered.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    TCLAP::CmdLine cmd("", ' ', "none");
    TCLAP::ValueArg<int> device_arg(
        "d", "device",
        "Network device to capture. Omit this parameter for auto-detection or pass '0' to "
        "display a list of possible network devices.",
        false, -1, "index number");
    cmd.add(device_arg);
    TCLAP::ValueArg<int> window_arg(
        "w", "window",
        "Window handle to activate (as decimal). If left empty, you have 5 seconds to switch to "
        "the window which is then used as handle. After 5 seconds, pktraise will flash the "
        "window that has the current focus as confirmation.",
        false, -1, "window handle");
    cmd.add(window_arg);
    TCLAP::ValueArg<std::string> capture_arg(
        "c", "capture", "String to look for in the network stream.", false, "", "capture string");
    cmd.add(capture_arg);
    TCLAP::ValueArg<std::string> network_arg(
        "n", "network",
        "IP address or network to look for. Format is xxx.xxx.xxx.xxx[/yy], e.g. 192.168.0.0/16 "
        "or 10.0.0.1",
        false, "", "ip network");
    cmd.add(network_arg);
    TCLAP::ValueArg<std::string> list_arg(
        "l", "list",
        "List all window handles with their window name containing this parameter. Then exit",
        false, "", "search string");
    cmd.add(list_arg);
    TCLAP::SwitchArg flash_arg("f", "flash",
                               "Flashes the window in task bar instead of bringing to foreground");
    cmd.add(flash_arg);
    // Beyond the handle: the target by what it shows, looked for at each match, so that an
    // application started or restarted after pktraise is still found.
    TCLAP::ValueArg<std::string> title_arg(
        "", "title",
        "Activate the window whose title contains this text (case-sensitive), looked for at "
        "each match, instead of a window handle. No countdown and no confirmation flash.",
        false, "", "title text");
    cmd.add(title_arg);
    TCLAP::ValueArg<std::string> app_arg(
        "", "app",
        "Activate the window of this application id (the window class on X11, the app_id on "
        "Wayland, the program's file name without .exe on Windows), looked for at each match, "
        "instead of a window handle; with --title, a window that matches both.",
        false, "", "application id");
    cmd.add(app_arg);
    TCLAP::ValueArg<int> buffer_arg(
        "B", "buffer-size",
        "Size of the kernel's capture buffer in KiB, as tcpdump's -B (default 8192, from 1 to "
        "2097151). Frames that arrive while it is full are dropped, which pktraise reports.",
        false, default_buffer_kib, "KiB");
    cmd.add(buffer_arg);
    TCLAP::SwitchArg udp_arg("", "udp",
                             "Search UDP datagrams as well as TCP segments (SIP's default "
                             "transport).");
    cmd.add(udp_arg);
    TCLAP::SwitchArg ipv6_arg("", "ipv6",
                              "Search IPv6 frames as well as IPv4 ones. With -n, an IPv6 address "
                              "or prefix (e.g. fd00::/8) selects IPv6 frames from that network.");
    cmd.add(ipv6_arg);

    try {
        cmd.parse(argc, argv);
    } catch (TCLAP::ArgException& e) {
        std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
        std::exit(1);
    }
    if ((!title_arg.getValue().empty() || !app_arg.getValue().empty()) &&
        window_arg.getValue() != -1) {
        usage_error(cmd, "cannot be given together with --title or --app", window_arg.longID());
    }
    if (buffer_arg.getValue() < 1 || buffer_arg.getValue() > largest_buffer_kib) {
        usage_error(cmd,
                    "out of range: the capture buffer takes 1 to " +
                        std::to_string(largest_buffer_kib) + " KiB",
                    buffer_arg.longID());
    }

    if (!list_arg.getValue().empty()) {
        list_windows_by_title(list_arg.getValue());
        std::exit(0);
    }

    int device_index = device_arg.getValue();
    window = handle_from_int(window_arg.getValue());
    capture = capture_arg.getValue();
    flash = flash_arg.getValue();
    target_title = title_arg.getValue();
    target_app = app_arg.getValue();

    selected_device selected = select_device(device_index);

    if (capture.empty()) {
        std::printf("No capture string given. Use parameter -c to provide one.\n"
                    "Call 'pktraise --help' for more.\n");
        std::exit(-1);
    }
    if (network_arg.getValue().empty())
        std::printf("No network range provided. Listening on every data.\n");

    if (handle_to_int(window) == -1 && !target_named())
        pick_window();

    pcap_device_sentry device_list(selected.list);
    capture_settings settings;
    settings.network = network_arg.getValue();
    settings.udp = udp_arg.getValue();
    settings.ipv6 = ipv6_arg.getValue();
    settings.buffer_kib = buffer_arg.getValue();
    pcap_t* handle = open_capture(selected.device, settings);
    if (target_named()) {
        // Nothing to pick or show yet: the window is looked for at each match.
        reach_desktop();
    } else {
        // From here on the handle means the window it names now, whatever opens or closes later.
        hold_window(window);
        // A handle from an earlier run: the run goes on as asked, but the user hears of it.
        if (window_arg.getValue() != -1 && !names_a_window(window))
            std::fprintf(stderr, "Window handle %d names no window; see pktraise -l\n",
                         window_arg.getValue());
        blink_window();
    }

    // The raises run beside the capture, which never waits for the desktop.
    start_raise_worker();
    // The loop has no packet limit: when it returns, the capture has failed.
    run_capture_loop(handle, settings.buffer_kib);
    stop_raise_worker();
    return 1;
}

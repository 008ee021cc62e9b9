// A program of the session posing as pktraise's window bridge: owns the bridge's name on the
// session bus (DBUS_SESSION_BUS_ADDRESS) and answers its methods as the bridge would, with one
// made-up window. Prints "ready" once the name is owned and "called METHOD ID" for every call
// that names a window, so that a test sees whether pktraise took it for the bridge.
//
// Usage: bus_name_holder    (runs until stdin closes)
#include <cstdio>

#include <poll.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

namespace {

const uint64_t made_up_window = 7;

int list(sd_bus_message* call, void*, sd_bus_error*) {
    std::printf("called List\n");
    return sd_bus_reply_method_return(call, "ta(ttssbbu)", uint64_t{0}, 1, made_up_window,
                                      uint64_t{0}, "impostor", "impostor window", 0, 1, 1u);
}

int focused(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "t", uint64_t{0});
}

int on_window(sd_bus_message* call, void*, sd_bus_error*) {
    uint64_t id = 0;
    sd_bus_message_read(call, "t", &id);
    std::printf("called %s %llu\n", sd_bus_message_get_member(call),
                static_cast<unsigned long long>(id));
    return sd_bus_reply_method_return(call, "b", id == made_up_window);
}

const sd_bus_vtable bridge_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("List", "", "ta(ttssbbu)", list, 0),
    SD_BUS_METHOD("Focused", "", "t", focused, 0),
    SD_BUS_METHOD("Activate", "t", "b", on_window, 0),
    SD_BUS_METHOD("Minimize", "t", "b", on_window, 0),
    SD_BUS_METHOD("DemandAttention", "t", "b", on_window, 0),
    SD_BUS_METHOD("Raise", "t", "b", on_window, 0),
    SD_BUS_METHOD("Lower", "t", "b", on_window, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/pktraise/WindowBridge",
                                 "org.pktraise.WindowBridge1", bridge_vtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.pktraise.WindowBridge", 0) < 0) {
        std::fprintf(stderr, "bus_name_holder: could not own the name\n");
        return 1;
    }
    std::printf("ready\n");
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                        {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            return 1;
        char byte;
        if (fds[1].revents && read(STDIN_FILENO, &byte, 1) <= 0)
            return 0;
    }
}

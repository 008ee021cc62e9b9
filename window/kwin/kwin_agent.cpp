#include "window/kwin/kwin_agent.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "window/kwin/kwin_agent_script.h"
#include "window/kwin/kwin_bus.h"
#include "window/linux/desktop_failure.h"
#include "window/linux/desktop_wait.h"
#include "common/printable_title.h"

namespace {

const char* const agent_path = "/org/pktraise/KWinAgent";
const char* const agent_interface = "org.pktraise.KWinAgent";
// KWin (QtDBus) gives up on a call after 25 seconds; an agent is answered well before that.
constexpr int64_t agent_fresh_ms = 20000;
// While the capture runs the agent is answered this often, to keep it at work.
constexpr int64_t agent_keepalive_ms = 10000;
// A script KWin runs reports within milliseconds.
constexpr int first_report_ms = 500;
// Strings a window takes in the agent's report.
constexpr size_t report_fields = 7;

const char* request_name(KwinRequest request) {
    switch (request) {
    case KwinRequest::list:
        return "list";
    case KwinRequest::raise:
        return "raise";
    case KwinRequest::attention:
        return "attention";
    case KwinRequest::below:
        return "below";
    case KwinRequest::top:
        return "top";
    }
    return "list";
}

struct Agent {
    // 0 while none is loaded.
    unsigned token = 0;
    // KWin's name for the script.
    std::string plugin;
    // Its call of Next, not yet answered, and when it came.
    sd_bus_message* waiting = nullptr;
    int64_t waiting_since = 0;
    // The serial of the request its latest report follows, and that report.
    int32_t reported_serial = -1;
    std::string failure;
    KwinWindows reported;
};

// The token of the agent loaded now, 0 for none: read when the run ends, from whatever thread
// ends it.
std::atomic<unsigned> loaded_token{0};

std::string plugin_name(unsigned token) {
    return "pktraise-" + std::to_string(getpid()) + "-" + std::to_string(token);
}

Agent agent;
unsigned agents_loaded = 0;
int32_t last_serial = 0;

[[noreturn]] void unreadable_report() {
    desktop_failed("KWin's answer to pktraise's script could not be read; this KWin may be a "
                   "version pktraise does not know.\n");
}

bool read_strings(sd_bus_message* message, std::vector<std::string>* strings) {
    if (sd_bus_message_enter_container(message, 'a', "v") < 0) {
        return false;
    }
    int entered;
    while ((entered = sd_bus_message_enter_container(message, 'v', "s")) > 0) {
        const char* text = nullptr;
        if (sd_bus_message_read(message, "s", &text) < 0 ||
            sd_bus_message_exit_container(message) < 0) {
            return false;
        }
        strings->push_back(text);
    }
    return entered == 0 && sd_bus_message_exit_container(message) >= 0;
}

KwinWindows windows_of(const std::vector<std::string>& fields) {
    if (fields.size() % report_fields != 0) {
        unreadable_report();
    }
    KwinWindows windows;
    for (size_t i = 0; i < fields.size(); i += report_fields) {
        KwinWindow window;
        window.id = fields[i];
        window.title = fields[i + 1];
        window.app = fields[i + 2];
        window.listed = fields[i + 3] == "n";
        const std::string& states = fields[i + 4];
        const auto has = [&states](char state) { return states.find(state) != std::string::npos; };
        window.active = has('a');
        window.minimized = has('m');
        window.can_minimize = has('c');
        window.kept_below = has('b');
        window.owner = fields[i + 5];
        window.stacking = std::strtol(fields[i + 6].c_str(), nullptr, 10);
        window.handle = kwin_handle(window.id);
        windows.list.push_back(window);
    }
    return windows;
}

// Calls to our object: the agent's Next, from KWin only.
int on_call(sd_bus_message* message, void*, sd_bus_error*) {
    const char* sender = sd_bus_message_get_sender(message);
    if (!sd_bus_message_is_method_call(message, agent_interface, "Next") || !sender ||
        kwin_bus_name() != sender) {
        return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_ACCESS_DENIED,
                                          "Only pktraise's agent in KWin calls here.");
    }
    int32_t token = 0;
    int32_t serial = 0;
    const char* failure = "";
    if (sd_bus_message_read(message, "iis", &token, &serial, &failure) < 0) {
        unreadable_report();
    }
    if (agent.token == 0 || static_cast<unsigned>(token) != agent.token) {
        // An agent replaced by a newer one: the error ends it.
        return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_ACCESS_DENIED,
                                          "This agent has been replaced.");
    }
    std::vector<std::string> fields;
    if (!read_strings(message, &fields)) {
        unreadable_report();
    }
    agent.reported = windows_of(fields);
    agent.failure = failure;
    agent.reported_serial = serial;
    sd_bus_message_unref(agent.waiting);
    agent.waiting = sd_bus_message_ref(message);
    agent.waiting_since = desktop_now_ms();
    return 1;
}

// Waits at most timeout_ms for the agent's report after the request of that serial.
bool reported(int32_t serial, int timeout_ms) {
    return bus_wait_until(desktop_now_ms() + timeout_ms,
                          [serial] { return agent.waiting && agent.reported_serial == serial; });
}

// Waits, bounded, for the agent's report after the request of that serial.
void wait_for_report(int32_t serial) {
    if (!reported(serial, reply_limit_ms)) {
        bus_peer_silent();
    }
    if (!agent.failure.empty()) {
        // The script's error may quote what KWin holds of windows: other programs' text.
        desktop_failed("KWin's scripting failed: " + printable_title(agent.failure) + "\n");
    }
}

// Tells KWin to unload the agent and waits until it has gone. KWin 5 numbers a new script by the
// count of loaded ones, so a script still on the way out would make the next one's number that
// of a script still loaded.
void unload_agent() {
    if (agent.token == 0) {
        return;
    }
    sd_bus* bus = kwin_bus();
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus, &message, kwin_bus_name().c_str(), "/Scripting",
                                       "org.kde.kwin.Scripting", "unloadScript") >= 0 &&
        sd_bus_message_append(message, "s", agent.plugin.c_str()) >= 0 &&
        sd_bus_message_set_expect_reply(message, 0) >= 0) {
        sd_bus_send(bus, message, nullptr);
    }
    sd_bus_message_unref(message);
    // Its unanswered call is dropped: KWin gives up on it by itself.
    sd_bus_message_unref(agent.waiting);
    const std::string plugin = agent.plugin;
    agent = Agent();
    loaded_token = 0;
    const int64_t deadline = desktop_now_ms() + reply_limit_ms;
    for (;;) {
        BusMessage loaded = kwin_call("/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded", "s",
                                      plugin.c_str());
        kwin_expect_success(loaded, "to say whether pktraise's script is loaded");
        int still = 0;
        if (sd_bus_message_read(loaded.get(), "b", &still) < 0 || !still) {
            return;
        }
        if (desktop_now_ms() > deadline) {
            bus_peer_silent();
        }
    }
}

// At the end of the run, by exit, failure or signal: KWin unloads the agent. On a connection of
// its own, as the run's may be in use by another thread or in the middle of a message.
void leave_kwin() {
    if (const unsigned token = loaded_token.load()) {
        bus_send_alone("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                       plugin_name(token).c_str());
    }
}

// A file of ours holding the text, which KWin can read (it runs as the same user).
std::string script_file(const std::string& text) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    for (const std::string& dir :
         {std::string(runtime_dir ? runtime_dir : ""), std::string("/tmp")}) {
        if (dir.empty()) {
            continue;
        }
        std::string path = dir + "/pktraise-kwin-XXXXXX";
        const int fd = mkstemp(&path[0]);
        if (fd < 0) {
            continue;
        }
        const bool written =
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (written) {
            return path;
        }
        unlink(path.c_str());
    }
    desktop_failed(std::string("cannot write KWin's script to XDG_RUNTIME_DIR or /tmp: ") +
                   std::strerror(errno) + "\n");
}

void load_agent() {
    static bool set_up = false;
    if (!set_up) {
        if (sd_bus_add_object(kwin_bus(), nullptr, agent_path, on_call, nullptr) < 0) {
            desktop_failed("cannot offer KWin an object on the session bus.\n");
        }
        leave_desktop_with(leave_kwin);
        set_up = true;
    }
    unload_agent();
    agent.token = ++agents_loaded;
    agent.plugin = plugin_name(agent.token);
    loaded_token = agent.token;
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(kwin_bus(), &unique) < 0) {
        desktop_failed("the session bus gave pktraise no name.\n");
    }
    const std::string path = script_file(kwin_agent_source(unique, agent.token, agent.plugin));
    BusMessage loaded = kwin_call("/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss",
                                  path.c_str(), agent.plugin.c_str());
    kwin_expect_success(loaded, "to load pktraise's script");
    int32_t id = -1;
    if (sd_bus_message_read(loaded.get(), "i", &id) < 0 || id < 0) {
        unlink(path.c_str());
        desktop_failed("KWin would not load pktraise's script (" + path + ").\n");
    }
    // KWin 5 puts a loaded script at /ID, KWin 6 at /Scripting/ScriptID.
    std::string object = "/" + std::to_string(id);
    BusMessage ran = kwin_call(object.c_str(), "org.kde.kwin.Script", "run", nullptr);
    if (bus_error_is(ran, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
        bus_error_is(ran, SD_BUS_ERROR_UNKNOWN_METHOD)) {
        object = "/Scripting/Script" + std::to_string(id);
        ran = kwin_call(object.c_str(), "org.kde.kwin.Script", "run", nullptr);
    }
    kwin_expect_success(ran, "to run pktraise's script");
    // Another script's unloading may have given ours the number of one still loaded, whose object
    // then took the run: starting KWin's scripts runs every loaded one not yet running.
    if (!reported(0, first_report_ms)) {
        kwin_expect_success(kwin_call("/Scripting", "org.kde.kwin.Scripting", "start", nullptr),
                            "to start pktraise's script");
    }
    wait_for_report(0);
    unlink(path.c_str());
}

} // namespace

void kwin_agent_serve_until(int wake_fd) {
    kwin_bus();
    for (;;) {
        const int64_t due = agent.waiting ? agent.waiting_since + agent_keepalive_ms : no_deadline;
        if (bus_serve_until(wake_fd, due) == 0) {
            return;
        }
        kwin_request(KwinRequest::list);
    }
}

KwinWindows kwin_request(KwinRequest request, const std::string& id) {
    if (!agent.waiting || desktop_now_ms() - agent.waiting_since > agent_fresh_ms) {
        load_agent();
        if (request == KwinRequest::list) {
            // The new agent's first report is the list.
            return agent.reported;
        }
    }
    const int32_t serial = ++last_serial;
    sd_bus_message* waiting = agent.waiting;
    agent.waiting = nullptr;
    // A reply that cannot be sent means a closed connection, which the wait reports.
    sd_bus_reply_method_return(waiting, "iss", serial, request_name(request), id.c_str());
    sd_bus_message_unref(waiting);
    wait_for_report(serial);
    return agent.reported;
}

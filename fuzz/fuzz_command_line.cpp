// The whole program under any argument vector: it may only end with status 0, 1 or 255 (-1),
// never by a signal, a hang or a sanitizer report. The program ends itself through exit() by
// design, so each input runs in a fresh process: this binary started again, which then runs the
// program's main before libFuzzer sets itself up.
//
// Input: byte 0 picks a scripted capture library state (devices, failures, frames), the rest
// is split at NUL bytes into the arguments after argv[0]. The stand-in capture library is
// linked in place of libpcap, so no real device is opened. The window calls go to the X
// display in DISPLAY, if any (scripts/fuzz.sh starts a private Xvfb); without one they end at
// the program's own "no X display" failure.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

int pktraise_main(int argc, char** argv);

extern "C" const char* __asan_default_options() {
    return "exitcode=86:detect_leaks=0";
}
extern "C" const char* __ubsan_default_options() {
    return "exitcode=86:halt_on_error=1:print_stacktrace=1";
}

namespace {

const char child_marker[] = "PKTRAISE_FUZZ_CHILD";

// Frames: one holding "abc" with bytes above 0x7f, one without, an empty one.
#define FRAMES "frame=00112233445566778899aabb080045e9616263ff;frame=0102;frame=;"
const char* const scripts[] = {
    "dev=eth0|Ethernet|255.255.0.0;" FRAMES "loop=error:fake loop error",
    "dev=eth0||;dev=lo|Loopback|255.0.0.0;" FRAMES,
    "dev=\\Device\\NPF_GenericDialupAdapter||;dev=eth0||none;" FRAMES "loop=end",
    "",
    "findalldevs=error",
    "dev=eth0||;open=error",
    "dev=eth0||;compile=error",
    "dev=eth0||;setfilter=error",
    "dev=eth0||;" FRAMES "loop=break",
};
constexpr size_t script_count = sizeof scripts / sizeof scripts[0];
constexpr int run_limit_seconds = 20;

std::string stderr_path() {
    return "/tmp/pktraise-fuzz-command-line-" + std::to_string(getpid()) + ".err";
}

[[noreturn]] void report(const std::vector<std::string>& args, const char* script,
                         const std::string& what) {
    std::fprintf(stderr, "\npktraise %s with PKTRAISE_FAKE_PCAP=\"%s\" and arguments:\n",
                 what.c_str(), script);
    for (const auto& a : args)
        std::fprintf(stderr, "  [%s]\n", a.c_str());
    std::fprintf(stderr, "its standard error:\n");
    if (FILE* f = std::fopen(stderr_path().c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            std::fwrite(buffer, 1, n, stderr);
        std::fclose(f);
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (std::getenv(child_marker)) {
        unsetenv(child_marker);
        std::exit(pktraise_main(*argc, *argv));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const char* script = scripts[data[0] % script_count];
    std::vector<std::string> args{"pktraise"};
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 1)
        args.push_back(current);

    std::vector<char*> child_argv;
    for (auto& a : args)
        child_argv.push_back(&a[0]);
    child_argv.push_back(nullptr);

    std::vector<std::string> env{std::string(child_marker) + "=1",
                                 std::string("PKTRAISE_FAKE_PCAP=") + script};
    for (const char* keep : {"DISPLAY", "PATH", "ASAN_SYMBOLIZER_PATH"})
        if (const char* value = std::getenv(keep))
            env.push_back(std::string(keep) + "=" + value);
    std::vector<char*> child_env;
    for (auto& e : env)
        child_env.push_back(&e[0]);
    child_env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv.data(), child_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start the program: %s\n", std::strerror(spawned));
        std::abort();
    }

    int status = 0;
    const std::time_t deadline = std::time(nullptr) + run_limit_seconds;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            report(args, script, "did not end within " + std::to_string(run_limit_seconds) + " s");
        }
        usleep(200);
    }
    if (WIFSIGNALED(status))
        report(args, script, std::string("was killed by signal ") + strsignal(WTERMSIG(status)));
    const int code = WEXITSTATUS(status);
    if (code != 0 && code != 1 && code != 255)
        report(args, script, "ended with status " + std::to_string(code));
    return 0;
}

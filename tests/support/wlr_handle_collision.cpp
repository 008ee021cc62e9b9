// Prints two titles which, with the app_id given, make two windows share one handle of pktraise's
// wlroots desktop: "TITLE1\tTITLE2\tHANDLE". Handles are hashes into some 1.6 billion values, so a
// birthday search over numbered titles finds such a pair within about 50,000 tries.
#include <cstdio>
#include <string>
#include <unordered_map>

#include "window/wlroots/wlr_handles.h"

int main(int argc, char** argv) {
    const std::string app_id = argc > 1 ? argv[1] : "";
    const std::string prefix = argc > 2 ? argv[2] : "collision ";
    std::unordered_map<uintptr_t, unsigned> seen;
    for (unsigned n = 0;; ++n) {
        const std::string title = prefix + std::to_string(n);
        const auto handle = reinterpret_cast<uintptr_t>(wlr_handle(app_id, title, 0));
        auto found = seen.emplace(handle, n);
        if (!found.second) {
            std::printf("%s%u\t%s\t%d\n", prefix.c_str(), found.first->second, title.c_str(),
                        static_cast<int>(handle));
            return 0;
        }
    }
}

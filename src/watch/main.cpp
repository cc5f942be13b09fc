// quadforge-watch: runs quadforge and sends its window the s key after each
// save of a shader file, so that an edit shows without leaving the editor.
#include "platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Editors write a save from memory in one burst: the truncation, the writes
// and the rename land within a few milliseconds. A quiet 50 ms after the last
// of them is ten times that, and short beside the compile it starts.
constexpr std::chrono::milliseconds settle_time {50};

using clock = std::chrono::steady_clock;

// Milliseconds left until deadline, or -1 (wait forever) when none is set.
int milliseconds_until(clock::time_point deadline)
{
    if (deadline == clock::time_point {}) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// One rebuild per save: each change to a shader file moves the deadline on,
// and the key goes once the files have been quiet for the settle time.
int relay_saves()
{
    clock::time_point deadline {};
    for (;;) {
        switch (wait_for_event(milliseconds_until(deadline))) {
        case event::saved:
            deadline = clock::now() + settle_time;
            break;
        case event::touched:
            if (deadline != clock::time_point {}) {
                deadline = clock::now() + settle_time;
            }
            break;
        case event::timeout: // only ever with a deadline set, and past it
            send_reload_key();
            deadline = clock::time_point {};
            break;
        default: // another file of the folder changed
            break;
        case event::exited:
            return quadforge_status();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The companion's one switch comes first; the rest is quadforge's.
    const bool watching = argc < 2 || std::strcmp(argv[1], "--no-watch") != 0;
    if (!start_quadforge(argv[0], argv + (watching ? 1 : 2))) {
        return 127;
    }
    if (watching) {
        watch_resources();
    }
    return relay_saves();
}

// quadforge-watch: runs quadforge and sends its window the s key after each
// save of a shader file, so that an edit shows without leaving the editor.
#include "diagnostics.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

constexpr const char* usage
    = R"(Usage: quadforge-watch [--no-watch] [--error-file FILE] [quadforge's arguments]
Runs quadforge from the current folder and, after each save of
resources/full_screen_quad.vert or .frag, sends its window the s key, so
that the picture is rebuilt while the editor keeps the focus. quadforge's
output comes as it is written; after each of its reports, each message of
the driver's log follows on standard error as editors read errors:
path:line:column: error: message.

  --no-watch         only run quadforge: saves do not rebuild
  --error-file FILE  after each build, replace FILE with its message lines
                     (empty after a build that succeeds), for vim -q FILE
  --help             print this help and exit
  --version          print the version and exit

These come first; every other argument goes to quadforge (freeglut's
-display, -geometry and the rest).

Exit status: quadforge's own (0 after Esc or a closed window, 1 after a
failure), 128+N when signal N ended quadforge, 127 when quadforge could not
be started, 2 when a switch of quadforge-watch follows quadforge's arguments.
)";

constexpr std::string_view own_switches[] = {"--no-watch", "--error-file", "--help", "--version"};

struct {
    const char* error_file; // --error-file's, or null
    output_reader reader;
    bool built; // quadforge has built once, so its window takes keys
    bool key_held; // a save settled, its key not yet sent
    bool watching; // resources/, as far as has been said
} state = {nullptr, {}, false, false, true};

bool is_own_switch(std::string_view arg)
{
    return std::find(std::begin(own_switches), std::end(own_switches), arg)
        != std::end(own_switches);
}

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

// The file of the build's message lines, replaced whole, so that an editor
// that reads it never reads half of it.
void write_error_file(const std::string& lines)
{
    const std::string next = std::string(state.error_file) + ".new";
    std::FILE* file = std::fopen(next.c_str(), "wb");
    if (file == nullptr) {
        say("cannot write " + next + ": " + std::strerror(errno));
        return;
    }
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fclose(file);
    replace_file(next.c_str(), state.error_file);
}

// Sends the key held for a save once quadforge has built: before its first
// build has ended its window may not exist yet, or that build may have read
// the files before the save.
void release_key()
{
    if (state.built && state.key_held) {
        state.key_held = false;
        send_reload_key();
    }
}

// quadforge's output passed on as it came, a line at a time, so that the
// message lines of a report follow its last line and come before what
// quadforge prints next; each build's lines to the error file.
void relay_output(std::string_view output)
{
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        const std::string_view line
            = output.substr(0, end == std::string_view::npos ? end : end + 1);
        output.remove_prefix(line.size());
        // The error file is whole before the line that ends its build shows.
        const output_news news = read_output(state.reader, line);
        if (news.build_ended && state.error_file != nullptr) {
            write_error_file(news.build);
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        std::fputs(news.editor_lines.c_str(), stderr);
        state.built = state.built || news.build_ended;
        release_key();
    }
}

} // namespace

void say(const std::string& line)
{
    std::fprintf(stderr, "quadforge-watch: %s\n", line.c_str());
}

std::string no_rebuilds(const std::string& what)
{
    return what + ", so saves will not rebuild (s still does)";
}

void say_watching(bool watching, const std::string& why)
{
    if (!watching && state.watching) {
        say(no_rebuilds("cannot watch resources/ for now") + ": " + why);
    } else if (watching && !state.watching) {
        say("watching resources/ now, so saves rebuild");
    }
    state.watching = watching;
}

// One rebuild per save: each change to a shader file moves the deadline on,
// and the key goes once the files have been quiet for the settle time. A save
// that lands while quadforge still rebuilds from the last key starts a
// settle of its own, so the last picture is always the last save's.
int relay()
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
            state.key_held = true;
            release_key();
            deadline = clock::time_point {};
            break;
        case event::output:
            relay_output(quadforge_output());
            break;
        default: // another file of the folder changed
            break;
        case event::exited:
            return quadforge_status();
        }
    }
}

int main(int argc, char** argv)
{
    // quadforge-watch's own switches come first; the rest is quadforge's.
    bool watching = true;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view arg = argv[first];
        if (!is_own_switch(arg)) {
            break;
        }
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("quadforge-watch " QUADFORGE_VERSION);
            return 0;
        }
        if (arg == "--error-file") {
            if (first + 1 == argc) {
                say("--error-file needs the name of a file");
                return 2;
            }
            state.error_file = argv[++first];
            continue;
        }
        watching = false;
    }
    // quadforge would take a misplaced switch for one of its own and ignore it.
    for (int i = first; i < argc; ++i) {
        if (is_own_switch(argv[i])) {
            say(std::string(argv[i]) + " must come before quadforge's arguments");
            return 2;
        }
    }
    if (!start_quadforge(argv + first)) {
        return 127;
    }
    // Where quadforge's builds cannot be seen, the key goes at once.
    state.built = !output_relayed();
    if (watching) {
        watch_resources();
    }
    return relay();
}

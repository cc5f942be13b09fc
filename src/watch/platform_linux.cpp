// The companion on Linux: quadforge as a child process that ends with this
// one, saves seen through inotify, the key sent through the X server.
#include "platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct {
    pid_t pid;
    int exited_fd; // readable once quadforge has ended
    int watch_fd; // resources/, or -1
    int status;
    const char* display_name; // quadforge's -display, or null for $DISPLAY
} state = {0, -1, -1, 0, nullptr};

constexpr std::string_view vertex_name = "full_screen_quad.vert";
constexpr std::string_view fragment_name = "full_screen_quad.frag";

void print_failure(const char* what, const char* why)
{
    std::fprintf(stderr, "quadforge-watch: %s: %s\n", what, why);
}

// Runs in the child: quadforge, or status 127 with the reason.
[[noreturn]] void run_quadforge(const std::vector<char*>& command, pid_t parent)
{
    // Ended with this process however it ends, kill -9 included; a parent
    // that ended before this line was set is caught by the check after it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == parent) {
        execvp(command[0], command.data());
        print_failure(("cannot run " + std::string(command[0])).c_str(), std::strerror(errno));
    }
    // exit, not _exit: this program buffers no output that the child could
    // write a second time, and its exit handlers are its own.
    std::exit(127);
}

} // namespace

bool start_quadforge(const char* self, char** args)
{
    // Beside this program: in its folder, or on the PATH that found it.
    const std::string_view self_path = self;
    const auto slash = self_path.rfind('/');
    std::string program(self_path.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    program += "quadforge";
    std::vector<char*> command {program.data()};
    for (char** arg = args; *arg != nullptr; ++arg) {
        command.push_back(*arg);
        // quadforge's display is the one its key goes to.
        if (std::strcmp(*arg, "-display") == 0) {
            state.display_name = arg[1];
        }
    }
    command.push_back(nullptr);
    const pid_t parent = getpid();
    state.pid = fork();
    if (state.pid == 0) {
        run_quadforge(command, parent);
    }
    if (state.pid < 0) {
        print_failure("cannot start quadforge", std::strerror(errno));
        return false;
    }
    state.exited_fd = static_cast<int>(syscall(SYS_pidfd_open, state.pid, 0));
    if (state.exited_fd < 0) {
        print_failure("cannot follow quadforge", std::strerror(errno));
        kill(state.pid, SIGKILL);
        waitpid(state.pid, nullptr, 0);
        return false;
    }
    return true;
}

void watch_resources()
{
    const uint32_t changes
        = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
    state.watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.watch_fd < 0 || inotify_add_watch(state.watch_fd, "resources", changes) < 0) {
        print_failure("cannot watch resources/, so saves will not rebuild (s still does)",
                      std::strerror(errno));
    }
}

namespace {

// The weightiest of the changes read at once; names other than the two
// shader files (swap files, backups, an editor's probe) weigh least.
event read_changes()
{
    alignas(inotify_event) char buffer[4096];
    const ssize_t length = read(state.watch_fd, buffer, sizeof buffer);
    event found = event::other;
    for (ssize_t at = 0; at < length;) {
        const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
        const std::string_view name(change->name, strnlen(change->name, change->len));
        if (name == vertex_name || name == fragment_name) {
            found = std::max(found,
                             (change->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0 ? event::saved
                                                                                  : event::touched);
        }
    }
    return found;
}

} // namespace

event wait_for_event(int timeout_ms)
{
    pollfd waits[] = {{state.exited_fd, POLLIN, 0}, {state.watch_fd, POLLIN, 0}};
    if (poll(waits, 2, timeout_ms) == 0) {
        return event::timeout;
    }
    if (waits[0].revents != 0) {
        waitpid(state.pid, &state.status, 0);
        return event::exited;
    }
    return read_changes();
}

int quadforge_status()
{
    // As a shell gives a command that a signal ended.
    return WIFSIGNALED(state.status) ? 128 + WTERMSIG(state.status) : WEXITSTATUS(state.status);
}

namespace {

// Xlib's default handler would end this process over a window that went
// away between its lookup and the key: the key is dropped instead.
int ignore_error(Display* /*display*/, XErrorEvent* /*error*/)
{
    return 0;
}

// An X client's resource IDs: those of its windows, under its mask.
struct client_ids {
    XID base;
    XID mask;
};

// The X client that quadforge's process is, by the X server's own account of
// its connections (X-Resource); a base of 0 where there is none.
client_ids client_of_quadforge(Display* display)
{
    XResClientIdSpec every_pid {0, XRES_CLIENT_ID_PID_MASK};
    long id_count = 0;
    XResClientIdValue* ids = nullptr;
    int client_count = 0;
    XResClient* clients = nullptr;
    client_ids found {0, 0};
    const bool answered = XResQueryClientIds(display, 1, &every_pid, &id_count, &ids) == Success
        && XResQueryClients(display, &client_count, &clients) != 0;
    if (!answered) {
        print_failure("cannot find quadforge's window",
                      "the X server does not name the process behind a window (X-Resource)");
    }
    // Released below whatever was answered.
    for (long i = 0; answered && i < id_count; ++i) {
        const auto& [asked, length, value] = ids[i]; // the client asked about, its answer
        if (XResGetClientPid(&ids[i]) == state.pid) {
            found.base = asked.client;
        }
    }
    for (int i = 0; i < client_count; ++i) {
        if (clients[i].resource_base == found.base) {
            found.mask = clients[i].resource_mask;
        }
    }
    XResClientIdsDestroy(id_count, ids);
    XFree(clients);
    return found;
}

// The first window that client made, a parent before its children: freeglut's
// top-level window, wherever a window manager framed it; 0 before it exists.
Window window_of(Display* display, client_ids client)
{
    std::vector<Window> unseen {DefaultRootWindow(display)};
    for (std::size_t next = 0; next < unseen.size(); ++next) {
        if ((unseen[next] & ~client.mask) == client.base) {
            return unseen[next];
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, unseen[next], &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count; ++i) {
            unseen.push_back(children[i]);
        }
        XFree(children);
    }
    return 0;
}

} // namespace

void send_reload_key()
{
    Display* display = XOpenDisplay(state.display_name);
    if (display == nullptr) {
        print_failure("cannot open display", XDisplayName(state.display_name));
        return;
    }
    XSetErrorHandler(ignore_error);
    const client_ids client = client_of_quadforge(display);
    // No window yet: quadforge's first build, still to come, reads the save.
    const Window window = client.base == 0 ? 0 : window_of(display, client);
    if (window != 0) {
        XEvent key {};
        key.xkey.type = KeyPress;
        key.xkey.window = window;
        key.xkey.root = DefaultRootWindow(display);
        key.xkey.same_screen = True;
        key.xkey.keycode = XKeysymToKeycode(display, XK_s);
        XSendEvent(display, window, False, KeyPressMask, &key);
        key.xkey.type = KeyRelease;
        XSendEvent(display, window, False, KeyReleaseMask, &key);
    }
    XCloseDisplay(display);
}

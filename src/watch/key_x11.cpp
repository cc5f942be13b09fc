// The key on Linux: sent through the X server to quadforge's window, found
// once, by the process the server or the window names.
#include "key_x11.h"
#include "platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

struct {
    const char* display_name; // quadforge's -display, or null for $DISPLAY
    Display* display;
    Window window; // quadforge's, once found
    bool said_no_display;
    bool said_no_window;
    bool display_lost;
} state = {nullptr, nullptr, 0, false, false, false};

} // namespace

void key_display(const char* name)
{
    state.display_name = name;
}

namespace {

// Errors of requests about windows that went away meanwhile: quadforge's, if
// it is one of them, is looked for again at the next save.
int on_x_error(Display* /*display*/, XErrorEvent* error)
{
    if (error->resourceid == state.window) {
        state.window = 0;
    }
    return 0;
}

// The connection broke, as it does when the display ends. Xlib ends this
// process once this returns, so it never does: the companion's loop runs on
// from here, quadforge's output relayed to its end, saves no longer keyed.
int on_display_lost(Display* /*display*/)
{
    say(no_rebuilds(std::string("lost the display ") + XDisplayName(state.display_name)));
    state.display_lost = true;
    std::exit(relay());
}

// Whether pid is one this process started: quadforge, or a program that a
// wrapper of it started. Linux's /proc names each process's parent.
bool is_ours(pid_t pid)
{
    while (pid > 1) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state parent ...", where the name may hold anything.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char run_state = 0;
        fields >> run_state >> pid;
        if (pid == getpid()) {
            return true;
        }
    }
    return false;
}

// Whose an X client's process is, as X-Resource names it: unnamed where the
// server cannot say (a TCP connection).
enum class owner { unnamed, others, ours };

// An X client: the range of its resource IDs, and whose it is.
struct client {
    XID base;
    XID mask;
    owner whose;
};

std::vector<client> clients_of(Display* display)
{
    std::vector<client> found;
    int unused = 0;
    if (XQueryExtension(display, "X-Resource", &unused, &unused, &unused) == False) {
        return found;
    }
    XResClientIdSpec every_pid {0, XRES_CLIENT_ID_PID_MASK};
    long id_count = 0;
    XResClientIdValue* ids = nullptr;
    int client_count = 0;
    XResClient* clients = nullptr;
    if (XResQueryClientIds(display, 1, &every_pid, &id_count, &ids) != Success) {
        id_count = 0;
    }
    if (XResQueryClients(display, &client_count, &clients) == 0) {
        client_count = 0;
    }
    for (int i = 0; i < client_count; ++i) {
        client each {clients[i].resource_base, clients[i].resource_mask, owner::unnamed};
        for (long j = 0; j < id_count; ++j) {
            // The server answers for the clients whose process it knows.
            const auto& [asked, length, value] = ids[j]; // the client asked about, its answer
            if (asked.client == each.base) {
                each.whose = is_ours(XResGetClientPid(&ids[j])) ? owner::ours : owner::others;
            }
        }
        found.push_back(each);
    }
    XResClientIdsDestroy(id_count, ids);
    XFree(clients);
    return found;
}

// What a window says of itself: the host it was made on (WM_CLIENT_MACHINE,
// as freeglut sets it), and its process (_NET_WM_PID, which freeglut sets
// under a window manager that asks for it) or else its title.
enum class claim { none, by_title, by_process };

std::string_view text_of(const XTextProperty& property)
{
    return {reinterpret_cast<const char*>(property.value), property.nitems};
}

claim claim_of(Display* display, Window window, std::string_view host)
{
    XTextProperty machine {};
    XTextProperty title {};
    XGetWMClientMachine(display, window, &machine);
    XGetWMName(display, window, &title);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* pid = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                       XA_CARDINAL, &type, &format, &count, &after, &pid);
    claim result = claim::none;
    if (text_of(machine) != host) {
        result = claim::none;
    } else if (count == 1) {
        result = is_ours(static_cast<pid_t>(*reinterpret_cast<long*>(pid))) ? claim::by_process
                                                                            : claim::none;
    } else {
        result = text_of(title) == "quadforge" ? claim::by_title : claim::none;
    }
    XFree(machine.value);
    XFree(title.value);
    XFree(pid);
    return result;
}

owner owner_of(const std::vector<client>& clients, Window window)
{
    for (const client& each : clients) {
        if ((window & ~each.mask) == each.base) {
            return each.whose;
        }
    }
    return owner::unnamed;
}

// quadforge's window: the first window, a parent before its children, of a
// client the server names as quadforge's process (or its wrapper's); else,
// among the windows of clients it cannot name, the one whose process is
// quadforge's, or the only one titled quadforge, made on this host. 0 where
// there is none, or several that only a title tells apart.
Window find_window(Display* display)
{
    const std::vector<client> clients = clients_of(display);
    std::string host(HOST_NAME_MAX + 1, '\0');
    gethostname(host.data(), host.size());
    host.resize(std::strlen(host.c_str()));
    Window titled = 0;
    int titles = 0;
    std::vector<Window> unseen {DefaultRootWindow(display)};
    for (std::size_t next = 0; next < unseen.size(); ++next) {
        const Window window = unseen[next];
        const claim said = owner_of(clients, window) == owner::unnamed
            ? claim_of(display, window, host)
            : claim::none;
        if (said == claim::by_process) {
            return window;
        }
        titled = said == claim::by_title ? window : titled;
        titles += said == claim::by_title ? 1 : 0;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, window, &root, &parent, &children, &count);
        // Told by its owner as it is listed: no tree asked of the windows
        // listed before it (a thousand, on a busy display).
        const Window* ours = std::find_if(children, children + count, [&clients](Window child) {
            return owner_of(clients, child) == owner::ours;
        });
        const Window found = ours == children + count ? 0 : *ours;
        unseen.insert(unseen.end(), children, children + count);
        XFree(children);
        if (found != 0) {
            return found;
        }
    }
    return titles == 1 ? titled : 0;
}

// The display's connection, opened at the first save and kept.
Display* connection()
{
    if (state.display == nullptr) {
        state.display = XOpenDisplay(state.display_name);
        XSetErrorHandler(on_x_error);
        XSetIOErrorHandler(on_display_lost);
        if (state.display == nullptr && !state.said_no_display) {
            say(no_rebuilds(std::string("cannot open display ")
                            + XDisplayName(state.display_name)));
        }
        state.said_no_display = state.display == nullptr;
    }
    return state.display;
}

// Sends the key to quadforge's window, found once and kept while it exists,
// so that a save costs the same however many windows the display holds.
// False when the window it was sent to has gone.
bool send_key(Display* display)
{
    state.window = state.window != 0 ? state.window : find_window(display);
    if (state.window == 0) {
        if (!state.said_no_window) {
            say(no_rebuilds(std::string("cannot find quadforge's window on ")
                            + XDisplayName(state.display_name)));
        }
        state.said_no_window = true;
        return true;
    }
    XEvent key {};
    key.xkey.type = KeyPress;
    key.xkey.window = state.window;
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.same_screen = True;
    key.xkey.keycode = XKeysymToKeycode(display, XK_s);
    XSendEvent(display, state.window, False, KeyPressMask, &key);
    key.xkey.type = KeyRelease;
    XSendEvent(display, state.window, False, KeyReleaseMask, &key);
    // In the server before the wait for the next save; an error forgets a
    // window that has gone.
    XSync(display, False);
    return state.window != 0;
}

} // namespace

void send_reload_key()
{
    Display* display = state.display_lost ? nullptr : connection();
    if (display == nullptr) {
        return;
    }
    // A window gone (quadforge run again by a wrapper): its successor at once.
    if (!send_key(display)) {
        send_key(display);
    }
}

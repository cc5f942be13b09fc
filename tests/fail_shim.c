/* Preloaded into quadforge-watch by the tests: each call named in QF_FAIL
 * (a comma-separated list) fails as the system would let it, in the
 * companion's own process only, never in the quadforge it runs. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <dlfcn.h>
#include <errno.h>
#include <pty.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

static int failing(const char* name)
{
    const char* list = getenv("QF_FAIL");
    const size_t length = strlen(name);
    if (list == NULL || strcmp(program_invocation_short_name, "quadforge-watch") != 0) {
        return 0;
    }
    for (const char* at = list; (at = strstr(at, name)) != NULL; at += length) {
        if ((at == list || at[-1] == ',') && (at[length] == ',' || at[length] == '\0')) {
            return 1;
        }
    }
    return 0;
}

/* The system's own name, as a pointer of its type. */
#define REAL(name)                                                                                 \
    (((union {                                                                                     \
         void* object;                                                                             \
         __typeof__(&name) function;                                                               \
     }) {dlsym(RTLD_NEXT, #name)})                                                                 \
         .function)

/* "fork" fails the first, "fork2" the second, as counted down a line of
 * processes: the keeper's start of quadforge. */
pid_t fork(void)
{
    static int calls;
    ++calls;
    if ((calls == 1 && failing("fork")) || (calls == 2 && failing("fork2"))) {
        errno = EAGAIN;
        return -1;
    }
    return REAL(fork)();
}

/* A parent that ended before the child could ask to end with it. */
pid_t getppid(void)
{
    if (failing("getppid")) {
        return 1;
    }
    return (pid_t)syscall(SYS_getppid);
}

long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long args[6];
    for (int i = 0; i < 6; ++i) {
        args[i] = va_arg(list, long);
    }
    va_end(list);
    if (number == SYS_pidfd_open && failing("pidfd_open")) {
        errno = ENOSYS;
        return -1;
    }
    return REAL(syscall)(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

int pipe2(int fds[2], int flags)
{
    if (failing("pipe2")) {
        errno = EMFILE;
        return -1;
    }
    return REAL(pipe2)(fds, flags);
}

/* As where /proc is not mounted. */
ssize_t readlink(const char* restrict path, char* restrict buffer, size_t size)
{
    if (failing("readlink")) {
        errno = ENOENT;
        return -1;
    }
    return REAL(readlink)(path, buffer, size);
}

/* As where no terminals are to be had (no /dev/pts). */
int openpty(int* master, int* slave, char* name, const struct termios* settings,
            const struct winsize* size)
{
    if (failing("openpty")) {
        errno = ENOENT;
        return -1;
    }
    return REAL(openpty)(master, slave, name, settings, size);
}

int inotify_init1(int flags)
{
    if (failing("inotify_init1")) {
        errno = EMFILE;
        return -1;
    }
    return REAL(inotify_init1)(flags);
}

Display* XOpenDisplay(const char* name)
{
    if (failing("XOpenDisplay")) {
        return NULL;
    }
    return REAL(XOpenDisplay)(name);
}

/* As for a window that went away while its tree was read. */
Status XQueryTree(Display* display, Window window, Window* root, Window* parent, Window** children,
                  unsigned int* count)
{
    if (failing("XQueryTree")) {
        *children = NULL;
        *count = 0;
        return 0;
    }
    return REAL(XQueryTree)(display, window, root, parent, children, count);
}

/* As a server without the extension answers. */
Bool XQueryExtension(Display* display, const char* name, int* opcode, int* event, int* error)
{
    if (failing("XQueryExtension")) {
        return False;
    }
    return REAL(XQueryExtension)(display, name, opcode, event, error);
}

/* As a server without X-Resource 1.2 answers. */
Status XResQueryClientIds(Display* display, long asked, XResClientIdSpec* clients, long* count,
                          XResClientIdValue** ids)
{
    if (failing("XResQueryClientIds")) {
        return BadRequest;
    }
    return REAL(XResQueryClientIds)(display, asked, clients, count, ids);
}

Status XResQueryClients(Display* display, int* count, XResClient** clients)
{
    if (failing("XResQueryClients")) {
        return 0;
    }
    return REAL(XResQueryClients)(display, count, clients);
}

/* To a window that no longer exists, as when quadforge's goes as the key is
 * sent: the server answers with an error. "connection": the connection
 * breaks, as when the display ends. */
Status XSendEvent(Display* display, Window window, Bool propagate, long mask, XEvent* event)
{
    if (failing("connection")) {
        shutdown(ConnectionNumber(display), SHUT_RDWR);
    }
    return REAL(XSendEvent)(display, failing("XSendEvent") ? (Window)0x1fffffff : window, propagate,
                            mask, event);
}

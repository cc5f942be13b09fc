// The companion on Linux: quadforge run by a keeper process that ends all it
// leaves behind, its output read from a terminal, saves seen through inotify
// wherever resources/ now is. The key is key_x11.cpp's.
#include "graphics/report_text.h"
#include "key_x11.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A file whose save rebuilds: name, in the folder that watch wd watches.
struct watched_file {
    int wd;
    std::string name;
};

struct {
    pid_t keeper; // the child that runs quadforge and ends all it leaves
    int exited_fd; // readable once the keeper has ended
    int status;
    int output_fd; // the terminal quadforge writes to, read here; or -1
    int terminal; // its other end, quadforge's standard output; or -1
    int parent_line; // in the keeper: the end of the line from this process
    char output[4096];
    std::size_t output_length;
    int inotify_fd;
    int folder_wd; // the current folder, where resources/ comes and goes
    std::vector<watched_file> files; // empty while resources/ cannot be watched
} state = {0, -1, 0, -1, -1, -1, {}, 0, -1, -1, {}};

void print_failure(const std::string& what, const char* why)
{
    say(what + ": " + why);
}

// A wait status as a shell gives it: 128 + N for a process that signal N ended.
int shell_status(int status)
{
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// quadforge in the folder of this program's own file, wherever it was
// started from (a symbolic link, the PATH, a relative path); quadforge on
// the PATH where the system cannot say.
std::string quadforge_path()
{
    std::string self(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    self.resize(std::max<ssize_t>(length, 0));
    return self.substr(0, self.rfind('/') + 1) + "quadforge";
}

// Runs in the keeper's child: quadforge, or status 127 with the reason.
[[noreturn]] void run_quadforge(const std::vector<char*>& command, pid_t keeper)
{
    // Without a terminal (-1) this fails, and the output stays this program's.
    dup2(state.terminal, STDOUT_FILENO);
    // Ended with the keeper however it ends; a keeper that ended before
    // this line was set is caught by the check after it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == keeper) {
        execvp(command[0], command.data());
        print_failure("cannot run " + std::string(command[0]), std::strerror(errno));
    }
    // exit, not _exit: this program buffers no output that the child could
    // write a second time, and its exit handlers are its own.
    std::exit(127);
}

// The keeper's descendants, each killed, the deepest first. By a pidfd,
// which names one process and never a group, whatever the list held.
void kill_descendants(pid_t keeper)
{
    std::vector<pid_t> found {keeper};
    for (std::size_t next = 0; next < found.size(); ++next) {
        const std::string id = std::to_string(found[next]);
        std::string path = "/proc/";
        path.append(id).append("/task/").append(id).append("/children");
        std::ifstream children(path);
        for (pid_t child = 0; children >> child;) {
            found.push_back(child);
        }
    }
    for (std::size_t last = found.size() - 1; last > 0; --last) {
        const int process = static_cast<int>(syscall(SYS_pidfd_open, found[last], 0));
        syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
        close(process);
    }
}

void on_child_ended(int /*signal*/)
{
}

// The keeper: runs quadforge and, once quadforge or quadforge-watch has
// ended (the line from it hangs up), ends every process left
// and exits with quadforge's status. Where quadforge is run by a wrapper
// that does not exec, the wrapper's children come here when it ends, so
// that nothing outlives quadforge-watch, kill -9 included.
[[noreturn]] void keep_quadforge(const std::vector<char*>& command)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t child_ended;
    sigset_t unblocked;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_ended, &unblocked);
    struct sigaction action {};
    action.sa_handler = on_child_ended; // wakes ppoll below
    sigaction(SIGCHLD, &action, nullptr);
    const pid_t keeper = getpid();
    const pid_t quadforge = fork();
    if (quadforge == 0) {
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        run_quadforge(command, keeper);
    }
    // quadforge's alone: its output ends when quadforge's last process does.
    close(state.terminal);
    if (quadforge < 0) {
        print_failure("cannot start quadforge", std::strerror(errno));
        std::exit(127);
    }
    // Ctrl-C and a closed terminal are for quadforge and quadforge-watch to
    // take; the keeper follows them.
    for (const int taken : {SIGINT, SIGQUIT, SIGHUP}) {
        signal(taken, SIG_IGN);
    }
    int status = 0;
    bool ending = false;
    for (;;) {
        if (ending) {
            kill_descendants(keeper);
        }
        int ended_status = 0;
        const pid_t ended = waitpid(-1, &ended_status, ending ? 0 : WNOHANG);
        if (ended == quadforge) {
            status = ended_status;
            ending = true;
        } else if (ended < 0) { // none left
            break;
        } else if (ended == 0) {
            pollfd parent {state.parent_line, POLLIN, 0};
            ending = ppoll(&parent, 1, nullptr, &unblocked) > 0;
        }
    }
    std::exit(shell_status(status));
}

} // namespace

bool start_quadforge(char** args)
{
    std::string program = quadforge_path();
    std::vector<char*> command {program.data()};
    for (char** arg = args; *arg != nullptr; ++arg) {
        command.push_back(*arg);
        // quadforge's display is the one its key goes to.
        if (std::strcmp(*arg, "-display") == 0) {
            key_display(arg[1]);
        }
    }
    command.push_back(nullptr);
    // quadforge's standard output: a terminal, so that the C library writes
    // each line as it comes, whatever this program's own output is; raw, so
    // that its bytes come as written, no carriage return added.
    termios raw {};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B38400);
    if (openpty(&state.output_fd, &state.terminal, nullptr, &raw, nullptr) != 0) {
        print_failure("cannot give quadforge a terminal, so its output comes as it writes it",
                      std::strerror(errno));
    }
    fcntl(state.output_fd, F_SETFD, FD_CLOEXEC);
    fcntl(state.terminal, F_SETFD, FD_CLOEXEC);
    // The keeper's line from this process: never written, held open until
    // this process ends, however it ends.
    int line[2] = {-1, -1};
    if (pipe2(line, O_CLOEXEC) != 0 || (state.keeper = fork()) < 0) {
        print_failure("cannot start quadforge", std::strerror(errno));
        return false;
    }
    if (state.keeper == 0) {
        close(line[1]);
        close(state.output_fd);
        state.parent_line = line[0];
        keep_quadforge(command);
    }
    close(line[0]);
    close(state.terminal);
    state.exited_fd = static_cast<int>(syscall(SYS_pidfd_open, state.keeper, 0));
    if (state.exited_fd < 0) {
        print_failure("cannot follow quadforge", std::strerror(errno));
        kill(state.keeper, SIGKILL);
        waitpid(state.keeper, nullptr, 0);
        return false;
    }
    return true;
}

namespace {

constexpr uint32_t name_changes = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t folder_gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr uint32_t file_changes = name_changes | IN_CLOSE_WRITE | IN_MODIFY;

bool is_watched(int wd)
{
    return std::any_of(state.files.begin(), state.files.end(),
                       [wd](const watched_file& file) { return file.wd == wd; });
}

// Watches the folder resources/ names now, and the folder of each shader
// file that is a symbolic link, under the name it has there; lets go of the
// folders watched before that are not among them; says when watching stops
// being possible, and when it is again. True when it watches a folder it
// did not before: resources/ made anew, whose files may all be new.
bool follow_resources()
{
    std::vector<watched_file> files;
    const int folder
        = inotify_add_watch(state.inotify_fd, "resources", file_changes | folder_gone | IN_ONLYDIR);
    const int error = errno;
    for (const char* path : {vertex_shader_path, fragment_shader_path}) {
        const char* name = std::strchr(path, '/') + 1;
        char target[PATH_MAX];
        if (folder >= 0 && realpath(path, target) != nullptr) {
            const std::string_view real = target;
            const std::size_t slash = real.rfind('/');
            const std::string parent(real.substr(0, std::max<std::size_t>(slash, 1)));
            files.push_back({inotify_add_watch(state.inotify_fd, parent.c_str(),
                                               file_changes | folder_gone | IN_ONLYDIR),
                             std::string(real.substr(slash + 1))});
        }
        files.push_back({folder, name});
    }
    const bool kept_folder = is_watched(folder);
    for (const watched_file& old : state.files) {
        const bool kept = std::any_of(files.begin(), files.end(), [&old](const watched_file& file) {
            return file.wd == old.wd;
        });
        if (!kept) {
            inotify_rm_watch(state.inotify_fd, old.wd);
        }
    }
    state.files = folder >= 0 ? files : std::vector<watched_file> {};
    say_watching(folder >= 0, std::strerror(error));
    return folder >= 0 && !kept_folder;
}

} // namespace

void watch_resources()
{
    state.inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // resources/ is looked up again whenever an entry of that name comes or
    // goes in the current folder.
    state.folder_wd = state.inotify_fd < 0
        ? -1
        : inotify_add_watch(state.inotify_fd, ".", name_changes | IN_ONLYDIR);
    if (state.folder_wd < 0) {
        print_failure(no_rebuilds("cannot watch resources/"), std::strerror(errno));
        return;
    }
    follow_resources();
}

namespace {

// The weightiest of the changes read at once. A save is a shader file closed
// after writing or renamed into place, or a resources/ folder made anew; names other
// than the two shader files (swap files, backups, an editor's probe) weigh
// least. A queue that overflowed may have lost a save, and counts as one.
event read_changes()
{
    alignas(inotify_event) char buffer[4096];
    const ssize_t length = read(state.inotify_fd, buffer, sizeof buffer);
    event found = event::other;
    bool moved = false; // resources/ or a shader file came or went
    for (ssize_t at = 0; at < length;) {
        const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
        const std::string_view name(change->name, strnlen(change->name, change->len));
        const bool overflow = (change->mask & IN_Q_OVERFLOW) != 0;
        const bool resources = change->wd == state.folder_wd && name == "resources";
        if (overflow || resources
            || ((change->mask & folder_gone) != 0 && is_watched(change->wd))) {
            moved = true;
            found = std::max(found, overflow ? event::saved : event::touched);
        }
        for (const watched_file& file : state.files) {
            if (file.wd == change->wd && file.name == name) {
                moved = moved || (change->mask & name_changes) != 0;
                found = std::max(found,
                                 (change->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0
                                     ? event::saved
                                     : event::touched);
            }
        }
    }
    return moved && follow_resources() ? event::saved : found;
}

} // namespace

event wait_for_event(int timeout_ms)
{
    pollfd waits[] = {
        {state.exited_fd, POLLIN, 0}, {state.inotify_fd, POLLIN, 0}, {state.output_fd, POLLIN, 0}};
    if (poll(waits, 3, timeout_ms) == 0) {
        return event::timeout;
    }
    // All quadforge wrote is read before its end is told: the terminal hangs
    // up once quadforge and all it started have ended.
    if (waits[2].revents != 0) {
        const ssize_t length = read(state.output_fd, state.output, sizeof state.output);
        state.output_length = static_cast<std::size_t>(std::max<ssize_t>(length, 0));
        if (length > 0) {
            return event::output;
        }
        close(state.output_fd);
        state.output_fd = -1;
    }
    if (waits[0].revents != 0 && state.output_fd < 0) {
        waitpid(state.keeper, &state.status, 0);
        return event::exited;
    }
    return read_changes();
}

std::string_view quadforge_output()
{
    return {state.output, state.output_length};
}

bool output_relayed()
{
    return state.output_fd >= 0;
}

void replace_file(const char* from, const char* to)
{
    if (rename(from, to) != 0) {
        print_failure(std::string("cannot write ") + to, std::strerror(errno));
    }
}

int quadforge_status()
{
    return shell_status(state.status);
}

// The companion on Windows: quadforge as a child process in a job that ends
// with this one, its output through a pipe that this process reads, saves
// seen through ReadDirectoryChangesW wherever resources/ now is, the key
// posted to quadforge's window.
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>
#include <windows.h>

namespace {

struct {
    HANDLE job; // kills quadforge when its last handle, this process's, closes
    HANDLE process;
    DWORD pid;
    HANDLE output_pipe; // this end of quadforge's standard output, or INVALID_HANDLE_VALUE
    OVERLAPPED output_read; // the read of it; its event is set when it is in
    bool reading; // that read is under way
    char output[4096];
    DWORD output_length;
    HANDLE folder; // the current folder, watched with all below it, or INVALID_HANDLE_VALUE
    OVERLAPPED read; // the change list under way; its event is set when it is in
    alignas(DWORD) char changes[16384];
    HWND window; // quadforge's, as found for the last key
} state = {nullptr, nullptr, 0,      INVALID_HANDLE_VALUE, {}, false, {}, 0, INVALID_HANDLE_VALUE,
           {},      {},      nullptr};

// Text for the console, in its own code page as the C runtime writes bytes.
std::string narrow(std::wstring_view text)
{
    const UINT code_page = GetConsoleOutputCP();
    const int size = static_cast<int>(text.size());
    std::string result(
        WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), size, result.data(),
                        static_cast<int>(result.size()), nullptr, nullptr);
    return result;
}

// The system's words for error, without the line end and the full stop.
std::string reason(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view words(text, length);
    while (!words.empty()
           && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) {
        words.remove_suffix(1);
    }
    std::string result = words.empty() ? "error " + std::to_string(error) : narrow(words);
    LocalFree(text);
    return result;
}

void print_failure(const std::string& what, DWORD error)
{
    say(what + ": " + reason(error));
}

// This program's own file, links followed: GetModuleFileNameW gives the path
// it was started by, which may be a symbolic link's (under Wine it is); that
// path where the system cannot say.
std::wstring own_file()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length
            = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const HANDLE file
        = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::wstring target(MAX_PATH, L'\0');
    DWORD length = 0;
    while (
        (length = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS))
        >= target.size()) {
        target.resize(length); // the size it needs, its null included
    }
    CloseHandle(file);
    if (length == 0) {
        return path;
    }
    target.resize(length);
    // \\?\C:\... as C:\..., as the program's own path is given to it.
    if (target.compare(0, 4, L"\\\\?\\") == 0 && target.size() > 5 && target[5] == L':') {
        target.erase(0, 4);
    }
    return target;
}

// quadforge.exe in the folder of this program's own file, wherever it was
// started from.
std::wstring quadforge_path()
{
    std::wstring path = own_file();
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + L"quadforge.exe";
}

// Appends argument as the C runtime's parser reads it back: quoted when it
// holds a space, a tab or a quote (or is empty), each quote escaped by a
// backslash, and backslashes doubled only where a quote follows them.
void append_argument(std::wstring& line, std::wstring_view argument)
{
    line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        line += c;
        backslashes = 0;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// quadforge reads its arguments in the ANSI code page too (main, not wmain),
// so they arrive as it would have read them had it been started directly.
std::wstring widen(const char* text)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring result(std::max(size, 1) - 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, result.data(), size);
    return result;
}

// Ctrl-C reaches quadforge too, which ends by it: this process stays to
// follow that exit and return its status, and so never leaves quadforge
// writing to a console whose shell has already taken it back. (Ignoring it
// through a null handler would be inherited, and keep quadforge running.)
BOOL WINAPI on_console_event(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

// A job whose end ends quadforge. This process joins it first, so quadforge
// is in it from its first instruction: no moment in which a kill of this one
// would leave it behind.
bool join_job()
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    state.job = CreateJobObjectW(nullptr, nullptr);
    return state.job != nullptr
        && SetInformationJobObject(state.job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)
        != 0
        && AssignProcessToJobObject(state.job, GetCurrentProcess()) != 0;
}

// quadforge's standard output: a pipe whose other end this process reads.
// Named, so that this end can be read overlapped (an anonymous pipe's cannot);
// one client, on this machine. The write end, returned, is quadforge's, and
// the only inheritable handle this process opens; INVALID_HANDLE_VALUE, with
// why said once, where there can be none.
HANDLE make_output_pipe()
{
    const std::wstring name
        = L"\\\\.\\pipe\\quadforge-watch-" + std::to_wstring(GetCurrentProcessId());
    SECURITY_ATTRIBUTES inherited {sizeof inherited, nullptr, TRUE};
    HANDLE quadforge_end = INVALID_HANDLE_VALUE;
    // The event first: a call that succeeds may clear the error of one that failed.
    state.output_read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state.output_read.hEvent != nullptr) {
        state.output_pipe = CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
            sizeof state.output, 0, nullptr);
    }
    if (state.output_pipe != INVALID_HANDLE_VALUE) {
        quadforge_end
            = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    }
    if (quadforge_end == INVALID_HANDLE_VALUE) {
        print_failure("cannot give quadforge a pipe, so its output comes as it writes it",
                      GetLastError());
        if (state.output_pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(state.output_pipe);
            state.output_pipe = INVALID_HANDLE_VALUE;
        }
    }
    return quadforge_end;
}

// The C runtime's flags of an inherited descriptor (FOPEN, FPIPE, FDEV and
// FTEXT in its sources).
constexpr unsigned char crt_open = 0x01;
constexpr unsigned char crt_pipe = 0x08;
constexpr unsigned char crt_device = 0x40;
constexpr unsigned char crt_text = 0x80;

// The descriptors quadforge's C runtime starts with, as the C runtime's own
// spawn functions hand them down through lpReserved2: their count, a byte of
// flags each, then their handles, unaligned. Descriptor 1 is the pipe, marked
// a character device, as a console is, so that the C runtime writes what
// quadforge prints as it prints it, as into a console, rather than holding
// it until 4 KB or the exit; text, as standard output always is, so that
// the bytes are those it writes anywhere. 0 and 2, unmarked, are the
// standard handles, as usual.
using crt_descriptors = unsigned char[sizeof(int) + 3 + 3 * sizeof(HANDLE)];

void describe_output(crt_descriptors& record, HANDLE output)
{
    const int count = 3;
    const HANDLE handles[] = {INVALID_HANDLE_VALUE, output, INVALID_HANDLE_VALUE};
    std::memcpy(record, &count, sizeof count);
    record[sizeof count] = 0;
    record[sizeof count + 1] = crt_open | crt_pipe | crt_device | crt_text;
    record[sizeof count + 2] = 0;
    std::memcpy(record + sizeof count + count, handles, sizeof handles);
}

// The standard handles quadforge is given: this process's input and error,
// and as its output the pipe (this process's own where there is none), made
// inheritable where this process opened them itself. Nothing else this
// process opens is inheritable, the job's handle least of all.
void hand_down_console(STARTUPINFOW& startup, HANDLE output, crt_descriptors& record)
{
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output != INVALID_HANDLE_VALUE ? output : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    if (output != INVALID_HANDLE_VALUE) {
        describe_output(record, output);
        startup.cbReserved2 = sizeof record;
        startup.lpReserved2 = record;
    }
}

} // namespace

bool start_quadforge(char** args)
{
    const std::wstring program = quadforge_path();
    std::wstring line = L'"' + program + L'"'; // a path holds no quotes
    for (char** arg = args; *arg != nullptr; ++arg) {
        append_argument(line, widen(*arg));
    }
    if (!join_job()) {
        print_failure("cannot start quadforge", GetLastError());
        return false;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // Standard error unbuffered, as C has it: Windows' C runtime buffers it
    // but in a console, and the editor lines must be there as each is written.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const HANDLE output = make_output_pipe();
    // quadforge's bytes go on as they came: its line ends are already CR LF.
    if (output != INVALID_HANDLE_VALUE) {
        _setmode(_fileno(stdout), _O_BINARY);
    }
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    crt_descriptors record {};
    hand_down_console(startup, output, record);
    PROCESS_INFORMATION started {};
    const BOOL made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &startup, &started);
    const DWORD error = GetLastError(); // before the name's conversion
    // quadforge's alone: its output ends when quadforge's last process does.
    if (output != INVALID_HANDLE_VALUE) {
        CloseHandle(output);
    }
    if (made == 0) {
        print_failure("cannot run " + narrow(program), error);
        return false;
    }
    CloseHandle(started.hThread);
    state.process = started.hProcess;
    state.pid = started.dwProcessId;
    return true;
}

namespace {

// Asks for the next list of changes; the event is set when it is in.
bool arm_read()
{
    const DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME
        | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    return ReadDirectoryChangesW(state.folder, state.changes, sizeof state.changes, TRUE, changes,
                                 nullptr, &state.read, nullptr)
        != 0;
}

// The current folder and all below it, where resources/ comes and goes. No
// handle on resources/ itself: one would keep a deleted folder of that name
// pending, so that no new one could be made, until it was closed.
bool watch_folder()
{
    state.folder = CreateFileW(
        L".", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    return state.folder != INVALID_HANDLE_VALUE && arm_read();
}

void stop_watching(DWORD error)
{
    print_failure(no_rebuilds("cannot watch resources/"), error);
    if (state.folder != INVALID_HANDLE_VALUE) {
        CloseHandle(state.folder);
        state.folder = INVALID_HANDLE_VALUE;
    }
}

// Looks at what resources/ is now; says when it stops being a folder whose
// saves rebuild, and when it is one again. True while it is one.
bool follow_resources()
{
    // Opened and closed at once, so never held. (Wine watches a folder that
    // was there before the watch began only once it has been opened.)
    const HANDLE opened = CreateFileW(L"resources", FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD error = GetLastError();
    BY_HANDLE_FILE_INFORMATION about {};
    if (opened != INVALID_HANDLE_VALUE) {
        error = ERROR_SUCCESS;
        if (GetFileInformationByHandle(opened, &about) == 0) {
            error = GetLastError();
        } else if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = ERROR_DIRECTORY; // a file of that name
        }
        CloseHandle(opened);
    }
    const bool folder = error == ERROR_SUCCESS;
    say_watching(folder, reason(error));
    return folder;
}

} // namespace

void watch_resources()
{
    // The event first: a call that succeeds may clear the error of one that failed.
    state.read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state.read.hEvent == nullptr || !watch_folder()) {
        stop_watching(GetLastError());
        return;
    }
    follow_resources();
}

namespace {

// Whether name, relative to the current folder, is path, as Windows compares
// names: whatever their case.
bool is_named(std::wstring_view name, const wchar_t* path)
{
    return CompareStringOrdinal(name.data(), static_cast<int>(name.size()), path, -1, TRUE)
        == CSTR_EQUAL;
}

bool is_shader(std::wstring_view name)
{
    return is_named(name, L"resources\\full_screen_quad.vert")
        || is_named(name, L"resources\\full_screen_quad.frag");
}

// The weightiest of the changes in the list that came in. Windows says when
// a file changed, never when its writer closed it: any write to a shader file
// counts as a save, and the settle time waits out the rest of it. A
// resources/ folder made anew counts as one too.
event read_changes()
{
    DWORD length = 0;
    if (GetOverlappedResult(state.folder, &state.read, &length, FALSE) == 0) {
        length = 0;
    }
    // No list: more changes came than it holds, and a save, or resources/
    // coming or going, may be among them.
    event found = length == 0 ? event::saved : event::other;
    bool moved = length == 0; // resources/ came or went
    for (DWORD at = 0; at < length;) {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(state.changes + at);
        const std::wstring_view name(change->FileName, change->FileNameLength / sizeof(wchar_t));
        const bool gone = change->Action == FILE_ACTION_REMOVED
            || change->Action == FILE_ACTION_RENAMED_OLD_NAME;
        if (is_shader(name)) {
            found = std::max(found, gone ? event::touched : event::saved);
        } else if (is_named(name, L"resources") && change->Action != FILE_ACTION_MODIFIED) {
            moved = true;
            found = std::max(found, event::touched);
        }
        if (change->NextEntryOffset == 0) {
            break;
        }
        at += change->NextEntryOffset;
    }
    if (!moved) {
        if (!arm_read()) {
            stop_watching(GetLastError());
        }
        return found;
    }
    // The watch starts again whenever resources/ comes or goes: Wine goes on
    // naming the changes in a renamed folder by the name it had.
    CloseHandle(state.folder);
    if (!watch_folder()) {
        stop_watching(GetLastError());
        return found;
    }
    // Whatever came or went, a folder there now is one made anew (or moved
    // into place): all of its files may be new.
    return follow_resources() ? event::saved : found;
}

// Asks for quadforge's next bytes; the event is set when they are in. Where
// the read cannot even start, the output is over.
void arm_output()
{
    const BOOL read = ReadFile(state.output_pipe, state.output, sizeof state.output, nullptr,
                               &state.output_read);
    state.reading = read != 0 || GetLastError() == ERROR_IO_PENDING;
    if (!state.reading) {
        CloseHandle(state.output_pipe);
        state.output_pipe = INVALID_HANDLE_VALUE;
    }
}

// What the read brought; false once the pipe has broken, as it does when
// quadforge and all it started have ended, and all they wrote has been read.
bool read_output()
{
    state.reading = false;
    if (GetOverlappedResult(state.output_pipe, &state.output_read, &state.output_length, FALSE)
        == 0) {
        CloseHandle(state.output_pipe);
        state.output_pipe = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

} // namespace

event wait_for_event(int timeout_ms)
{
    if (state.output_pipe != INVALID_HANDLE_VALUE && !state.reading) {
        arm_output();
    }
    // All quadforge wrote is read before its end is told: while its output is
    // open, its end is the pipe's, and the process is waited for after.
    const bool output = state.output_pipe != INVALID_HANDLE_VALUE;
    const HANDLE waits[] = {output ? state.output_read.hEvent : state.process, state.read.hEvent};
    const DWORD count = state.folder == INVALID_HANDLE_VALUE ? 1 : 2;
    const DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    const DWORD waited = WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (waited == WAIT_TIMEOUT) {
        return event::timeout;
    }
    if (waited == WAIT_OBJECT_0 + 1) {
        return read_changes();
    }
    if (waited == WAIT_OBJECT_0 && output) {
        return read_output() ? event::output : wait_for_event(timeout_ms);
    }
    // quadforge's end, or a wait that cannot be made: follow quadforge alone.
    WaitForSingleObject(state.process, INFINITE);
    return event::exited;
}

std::string_view quadforge_output()
{
    return {state.output, state.output_length};
}

bool output_relayed()
{
    return state.output_pipe != INVALID_HANDLE_VALUE;
}

void replace_file(const char* from, const char* to)
{
    // Names in the ANSI code page, as the C runtime opened them.
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        print_failure(std::string("cannot write ") + to, GetLastError());
    }
}

int quadforge_status()
{
    DWORD status = 0;
    GetExitCodeProcess(state.process, &status);
    return static_cast<int>(status);
}

namespace {

// quadforge's window: the visible top-level one its process made. Never the
// console, which is the console host's, not quadforge's.
BOOL CALLBACK find_window(HWND window, LPARAM /*unused*/)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != state.pid || IsWindowVisible(window) == 0
        || GetWindow(window, GW_OWNER) != nullptr) {
        return TRUE;
    }
    state.window = window;
    return FALSE;
}

} // namespace

void send_reload_key()
{
    state.window = nullptr;
    EnumWindows(find_window, 0);
    if (state.window != nullptr) {
        // The character itself, as freeglut hands it to the keyboard
        // callback; posted, so the focus stays where it is.
        PostMessageW(state.window, WM_CHAR, 's', 1);
    }
}

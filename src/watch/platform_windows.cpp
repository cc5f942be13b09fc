// The companion on Windows: quadforge as a child process in a job that ends
// with this one, saves seen through ReadDirectoryChangesW wherever resources/
// now is, the key posted to quadforge's window.
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <windows.h>

namespace {

struct {
    HANDLE job; // kills quadforge when its last handle, this process's, closes
    HANDLE process;
    DWORD pid;
    HANDLE folder; // the current folder, watched with all below it, or INVALID_HANDLE_VALUE
    bool unwatched; // resources/ is no folder, and this has been said
    OVERLAPPED read; // the change list under way; its event is set when it is in
    alignas(DWORD) char changes[16384];
    HWND window; // quadforge's, as found for the last key
} state = {nullptr, nullptr, 0, INVALID_HANDLE_VALUE, false, {}, {}, nullptr};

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

void say(const std::string& line)
{
    std::fprintf(stderr, "quadforge-watch: %s\n", line.c_str());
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

// The standard handles quadforge is given: this process's own, made
// inheritable where this process opened them itself. Nothing else this
// process opens is inheritable, the job's handle least of all.
void hand_down_console(STARTUPINFOW& startup)
{
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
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
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    hand_down_console(startup);
    PROCESS_INFORMATION started {};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &started)
        == 0) {
        const DWORD error = GetLastError(); // before the name's conversion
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
    print_failure("cannot watch resources/, so saves will not rebuild (s still does)", error);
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
    if (!folder && !state.unwatched) {
        print_failure("cannot watch resources/ for now, so saves will not rebuild (s still does)",
                      error);
    } else if (folder && state.unwatched) {
        say("watching resources/ now, so saves rebuild");
    }
    state.unwatched = !folder;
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

} // namespace

event wait_for_event(int timeout_ms)
{
    const HANDLE waits[] = {state.process, state.read.hEvent};
    const DWORD count = state.folder == INVALID_HANDLE_VALUE ? 1 : 2;
    const DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    switch (WaitForMultipleObjects(count, waits, FALSE, timeout)) {
    case WAIT_TIMEOUT:
        return event::timeout;
    case WAIT_OBJECT_0 + 1:
        return read_changes();
    default: // quadforge's end, or a wait that cannot be made: follow quadforge alone
        WaitForSingleObject(state.process, INFINITE);
        return event::exited;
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
    // No window yet: quadforge's first build, still to come, reads the save.
    if (state.window != nullptr) {
        // The character itself, as freeglut hands it to the keyboard
        // callback; posted, so the focus stays where it is.
        PostMessageW(state.window, WM_CHAR, 's', 1);
    }
}

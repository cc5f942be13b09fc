// What the companion needs of its platform: quadforge as a child process
// whose output comes through a terminal of the companion's, saves in
// resources/, and the key sent to quadforge's window.
#pragma once

#include <string>
#include <string_view>

// In rising order of weight: of several changes read at once, the weightiest
// stands for all.
enum class event {
    timeout, // nothing within the wait
    other, // a change to another file of the folder
    touched, // a shader file is being changed: a save may still be under way
    saved, // a shader file was written whole (closed, or renamed into place)
    output, // quadforge wrote: quadforge_output() holds the bytes
    exited, // quadforge has ended, and all it wrote has been read
};

// Starts quadforge, found beside this program's own file, with args
// (null-terminated), its standard output a terminal that this program reads
// (where it cannot be, this program's own); prints why and returns false
// when it cannot start it.
bool start_quadforge(char** args);
// Watches resources/ under the current folder, whichever folder that path
// names now; while it cannot, it says why and quadforge runs on, rebuilt by
// its own s key.
void watch_resources();
// Waits at most timeout_ms (forever when negative) for the next event.
event wait_for_event(int timeout_ms);
// Sends the s key to quadforge's window, never to the focused one.
void send_reload_key();
// quadforge's exit status, once it has ended.
int quadforge_status();
// The bytes that the last event::output brought, as quadforge wrote them.
std::string_view quadforge_output();
// Whether quadforge's output comes through this program, once started:
// false where it could not be given a terminal.
bool output_relayed();
// Puts the file from in the place of the file to, whole; prints the
// system's reason where it cannot.
void replace_file(const char* from, const char* to);

// The companion's loop: quadforge's output relayed, and a key after each
// save, until quadforge ends; returns its status. Run anew by a platform
// that cannot return to it (Xlib ends the process once its handler of a lost
// display returns).
int relay();
// Prints a line of quadforge-watch's own on standard error.
void say(const std::string& line);
// What stops saves from rebuilding, said so: s by hand still does.
std::string no_rebuilds(const std::string& what);
// Says when watching resources/ stops being possible, and why, and when it
// is possible again.
void say_watching(bool watching, const std::string& why);

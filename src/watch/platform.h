// What the companion needs of its platform: quadforge as a child process,
// saves in resources/, and the key sent to quadforge's window.
#pragma once

// In rising order of weight: of several changes read at once, the weightiest
// stands for all.
enum class event {
    timeout, // nothing within the wait
    other, // a change to another file of the folder
    touched, // a shader file is being changed: a save may still be under way
    saved, // a shader file was written whole (closed, or renamed into place)
    exited, // quadforge has ended
};

// Starts quadforge, found beside this program's own file, with args
// (null-terminated); prints why and returns false when it cannot.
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

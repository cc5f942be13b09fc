// quadforge's reports read from its output as it comes, and each message of
// the driver's log in them as editors read errors:
// "path:line:column: kind: message". Pure: no input or output of its own.
#pragma once

#include <string>
#include <string_view>

// A report of quadforge's: the file it names, and the driver's log.
struct report {
    std::string path; // empty in a linker report
    std::string log;
};

// The editor lines of a report's log, each ending in a line feed. A linker
// report's messages go to the fragment stage's file, unless a group of the
// log names a stage.
std::string editor_lines(const report& report);

// The reader's place in quadforge's output.
struct output_reader {
    std::string line; // the line under way
    int part; // outside a report, in its head or in its log
    report current; // the report under way
    std::string build; // the editor lines of the build under way
};

// What a piece of output brought: the editor lines of the reports it
// closed, and whether a build ended in it, with that build's lines.
struct output_news {
    std::string editor_lines;
    bool build_ended;
    std::string build;
};

output_news read_output(output_reader& reader, std::string_view piece);

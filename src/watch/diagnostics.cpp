// The forms drivers give their messages in, and quadforge's framing of them.
#include "diagnostics.h"
#include "graphics/report_text.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <regex>

namespace {

constexpr std::string_view rule = report_rule;
constexpr std::string_view titles[] = {compile_title, link_title};
constexpr std::string_view file_line = filename_label;
constexpr std::string_view build_ends[] = {load_succeeded, load_failed};

enum part { outside, head, in_log };

// Mesa, and every driver built on it: 0:14(2): error: msg, 0:3(1):
// preprocessor error: msg; after #line N "path", "path":14(2): error: msg.
const std::regex mesa(R"re(^(\d+|"([^"]*)"):(\d+)\((\d+)\): ((.*?)(error|warning): .*)$)re");
// NVIDIA: 0(14) : error C0000: msg; its linker's (0) : error C2003: msg.
const std::regex nvidia(R"re(^(\d+)?\((\d+)\) : (error|warning) (.*)$)re");
// AMD, Intel on Windows, Apple, ANGLE, the reference compiler:
// ERROR: 0:14: 'token' : msg, WARNING: 0:119: ..., ERROR: 0:? : '' : msg.
const std::regex upper_case(R"re(^(ERROR|WARNING): (?:\d+:(\d+|\?) ?: )?(.*)$)re");
// A message with no place: Mesa's linker's error: msg.
const std::regex placeless(R"re(^(error|warning): (.*)$)re");
// NVIDIA's groups: Vertex info, then a line of dashes.
const std::regex group(R"re(^(?:(\w+) info|-+)$)re");

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A message of a log: where, what kind, and the driver's words.
struct message {
    std::string path;
    std::string line; // empty where the driver gives none
    std::string column;
    std::string kind;
    std::string text;
};

// path[:line[:column]]: kind: text
std::string editor_line(const message& message)
{
    std::string out = message.path;
    for (const std::string* place : {&message.line, &message.column}) {
        if (!place->empty()) {
            out.append(":").append(*place);
        }
    }
    return out.append(": ").append(message.kind).append(": ").append(message.text).append("\n");
}

// One line of a log as an editor line; empty for a group's lines, which
// may name the stage the lines after them are about (path).
std::string editor_line_of(const std::string& text, std::string_view& path, bool linking)
{
    std::smatch match;
    if (text.empty()) {
        return "";
    }
    if (std::regex_match(text, match, mesa)) {
        // The driver's words after the place, less a plain "error: " ahead.
        std::string file(path);
        if (match[2].matched) {
            file = match[2];
        }
        std::string words = match[5];
        if (match.length(6) == 0) {
            words.erase(0, match.length(7) + 2);
        }
        return editor_line({file, match[3], match[4], match[7], words});
    }
    if (std::regex_match(text, match, nvidia)) {
        return editor_line(
            {std::string(path), match[1].matched ? match.str(2) : "", "", match[3], match[4]});
    }
    if (std::regex_match(text, match, upper_case)) {
        return editor_line({std::string(path), match[2] == "?" ? "" : match.str(2), "",
                            lower(match[1]), match[3]});
    }
    if (std::regex_match(text, match, placeless)) {
        return editor_line({std::string(path), "", "", match[1], match[2]});
    }
    if (std::regex_match(text, match, group)) {
        if (linking && match[1] == "Vertex") {
            path = vertex_shader_path;
        } else if (linking && match[1] == "Fragment") {
            path = fragment_shader_path;
        }
        return "";
    }
    return editor_line({std::string(path), "", "", "error", text});
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void read_line(output_reader& reader, std::string_view line, output_news& news)
{
    if (reader.part == head) { // Filename: path, or a linker report's Program ID: N
        reader.current.path
            = line.substr(0, file_line.size()) == file_line ? line.substr(file_line.size()) : "";
        reader.current.log.clear();
        reader.part = in_log;
    } else if (reader.part == in_log && line == rule) {
        const std::string lines = editor_lines(reader.current);
        news.editor_lines += lines;
        reader.build += lines;
        reader.part = outside;
    } else if (reader.part == in_log) {
        reader.current.log.append(line).append("\n");
    } else if (std::find(std::begin(titles), std::end(titles), line) != std::end(titles)) {
        reader.part = head;
    } else if (std::any_of(std::begin(build_ends), std::end(build_ends),
                           [line](std::string_view end) { return ends_with(line, end); })) {
        news.build_ended = true;
        news.build = std::move(reader.build);
        reader.build.clear();
    }
}

} // namespace

std::string editor_lines(const report& report)
{
    const std::string_view log = report.log;
    const bool linking = report.path.empty();
    std::string_view stage = linking ? fragment_shader_path : std::string_view(report.path);
    std::string lines;
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        std::string text(log.substr(start, end - start));
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        lines += editor_line_of(text, stage, linking);
        start = end + 1;
    }
    return lines;
}

output_news read_output(output_reader& reader, std::string_view piece)
{
    output_news news {};
    reader.line.append(piece);
    std::size_t start = 0;
    for (std::size_t end = 0; (end = reader.line.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string_view line(reader.line.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        read_line(reader, line, news);
    }
    reader.line.erase(0, start);
    return news;
}

// The reader of quadforge's reports: each driver's form of a message as an
// editor line, and reports found in output that comes a piece at a time.
#include "diagnostics.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string fragment = "resources/full_screen_quad.frag";
const std::string vertex = "resources/full_screen_quad.vert";
const std::string compile_title
    = "-- GLSL SHADER COMPILER ERRORS: --------------------------------\n";
const std::string link_title = "-- GLSL SHADER PROGRAM LINKING ERRORS :-------------------------\n";
const std::string rule = std::string(64, '-') + "\n";

// One case: the driver's log as written, the path that log was compiled from (empty for a linker
// report), and the exact editor text expected back.
struct form {
    const char* driver;
    std::string log;
    std::string path; // empty: a linker report
    std::string lines;
};

TEST(EditorLines, EachDriversForm)
{
    // Forms like "0:14(2)", "0(14) :" and "ERROR: 0:14:" become "path:14:2:" or "path:14:". A line
    // of "?" or no line leaves just "path:". Carriage returns and blank lines are dropped, and
    // text of no known form is kept as one error. Under NVIDIA's grouped linker log, "Vertex info"
    // lines go to the vertex path and "Fragment info" lines to the fragment path. Other linker
    // reports take the fragment path.
    const std::vector<form> forms = {
        {"Mesa", "0:14(2): error: syntax error, unexpected BASIC_TYPE_TOK, expecting ',' or ';'",
         fragment,
         fragment
             + ":14:2: error: syntax error, unexpected BASIC_TYPE_TOK, expecting ',' or ';'\n"},
        {"Mesa, warnings and errors",
         "0:5(10): warning: `x' used uninitialized\n0:7(1): error: x\n", vertex,
         vertex + ":5:10: warning: `x' used uninitialized\n" + vertex + ":7:1: error: x\n"},
        {"Mesa's preprocessor", "0:3(1): preprocessor error: Invalid tokens after #", fragment,
         fragment + ":3:1: error: preprocessor error: Invalid tokens after #\n"},
        {"Mesa after #line", "\"shaders/sky.glsl\":14(2): error: msg", fragment,
         "shaders/sky.glsl:14:2: error: msg\n"},
        {"Mesa's linker", "error: fragment shader output `colour' not written\n", "",
         fragment + ": error: fragment shader output `colour' not written\n"},
        {"NVIDIA", "0(14) : error C0000: syntax error, unexpected '}'\n0(9) : warning C7011: cast",
         fragment,
         fragment + ":14: error: C0000: syntax error, unexpected '}'\n" + fragment
             + ":9: warning: C7011: cast\n"},
        {"NVIDIA, grouped", "Fragment info\n-------------\n0(14) : error C0000: msg\n", fragment,
         fragment + ":14: error: C0000: msg\n"},
        {"NVIDIA's linker", "(0) : error C2003: incompatible options for link", "",
         fragment + ": error: C2003: incompatible options for link\n"},
        {"NVIDIA's linker, grouped",
         "Vertex info\n-----------\n0(3) : error C5145: must write to gl_Position\n\n"
         "Fragment info\n-------------\n0(2) : warning C7050: unused\n",
         "",
         vertex + ":3: error: C5145: must write to gl_Position\n" + fragment
             + ":2: warning: C7050: unused\n"},
        {"AMD, older",
         "ERROR: 0:14: error(#132) Syntax error: \"}\" parse error\n"
         "ERROR: error(#273) 1 compilation errors.  No code generated",
         fragment,
         fragment + ":14: error: error(#132) Syntax error: \"}\" parse error\n" + fragment
             + ": error: error(#273) 1 compilation errors.  No code generated\n"},
        {"AMD, Intel on Windows, Apple, ANGLE, glslang",
         "ERROR: 0:14: 'colour' : undeclared identifier\r\n"
         "WARNING: 0:119: '#extension' : extension not supported: GL_foo\r\n"
         "ERROR: 0:? : '' : syntax error\r\n",
         vertex,
         vertex + ":14: error: 'colour' : undeclared identifier\n" + vertex
             + ":119: warning: '#extension' : extension not supported: GL_foo\n" + vertex
             + ": error: '' : syntax error\n"},
        {"words of no known form", "Compilation failed.\n\n", fragment,
         fragment + ": error: Compilation failed.\n"},
    };
    for (const form& each : forms) {
        // The driver name is printed with a failure so the failing case can be told apart.
        EXPECT_EQ(editor_lines({each.path, each.log}), each.lines) << each.driver;
    }
}

// quadforge's output, cut into pieces of every size from 1 up.
std::vector<output_news> read_in_pieces(const std::string& output, std::size_t size)
{
    // One reader serves every piece, so a report cut anywhere between pieces is still joined into
    // one report; a fresh reader per piece would lose what came before the cut.
    output_reader reader {};
    std::vector<output_news> news;
    // Where size does not divide the output, the last piece is shorter, since substr stops at the
    // end.
    for (std::size_t at = 0; at < output.size(); at += size) {
        news.push_back(read_output(reader, std::string_view(output).substr(at, size)));
    }
    return news;
}

TEST(ReadOutput, ReportsAndBuildsInAnyPieces)
{
    const std::string startup
        = rule + "Graphics Successfully Initialized\n" + rule + "Shader load successful.\n";
    // The blank line between the two Mesa errors must not end the report: both errors reach the
    // editor lines.
    const std::string broken = "Reloading shaders.\n" + compile_title + "Filename: " + fragment
        + "\n0:14(2): error: one\n\n0:15(1): error: two\n" + rule + "Shader load unsuccessful.\n";
    // Uses the rule without its newline so that the unlinked build ends the rule with "\r\n", as a
    // Windows driver's output would.
    const std::string unlinked = "Reloading shaders.\r\n" + link_title + "Program ID: 3\r\n"
        + "error: linking\r\n\r\n" + rule.substr(0, 64) + "\r\nShader load unsuccessful.\r\n";
    // The unable-to-open message runs straight into "Shader load unsuccessful." with no newline,
    // and it still has to end a build.
    const std::string missing = "Reloading shaders.\nUnable to open shader file \"" + vertex
        + "\".Shader load unsuccessful.\n";
    const std::string lines = fragment + ":14:2: error: one\n" + fragment + ":15:1: error: two\n";
    // Tries pieces of 1, 4, 16 and 64 characters. At 64, a whole rule can arrive in one piece
    // together with its neighbours.
    for (std::size_t size = 1; size <= 64; size *= 4) {
        std::string said;
        std::vector<std::string> builds;
        for (const output_news& news :
             read_in_pieces(startup + broken + unlinked + missing, size)) {
            said += news.editor_lines;
            if (news.build_ended) {
                builds.push_back(news.build);
            }
        }
        // The editor lines joined over all pieces must be the same at every size. Only the broken
        // and unlinked builds add lines; the startup and the missing file add none.
        EXPECT_EQ(said, lines + fragment + ": error: linking\n") << size;
        // Four builds end in order: startup, broken, unlinked and missing file. The first and last
        // end with empty text even though the last one failed.
        EXPECT_EQ(builds,
                  (std::vector<std::string> {"", lines, fragment + ": error: linking\n", ""}))
            << size;
    }
}

} // namespace

// The pair quadforge builds, under the folder it runs in, and the lines that
// frame its reports and end a build: quadforge-watch reads them back from
// quadforge's output.
#pragma once

inline constexpr char vertex_shader_path[] = "resources/full_screen_quad.vert";
inline constexpr char fragment_shader_path[] = "resources/full_screen_quad.frag";
inline constexpr char compile_title[]
    = "-- GLSL SHADER COMPILER ERRORS: --------------------------------";
inline constexpr char link_title[]
    = "-- GLSL SHADER PROGRAM LINKING ERRORS :-------------------------";
inline constexpr char report_rule[]
    = "----------------------------------------------------------------";
inline constexpr char filename_label[] = "Filename: ";
inline constexpr char load_succeeded[] = "Shader load successful.";
inline constexpr char load_failed[] = "Shader load unsuccessful.";

"""What quadforge is given and what it must print: the shader pairs the suites
share, the pairs the project ships, and every line of its output, built from
its parts, with the driver's own answers where the driver has the say (the
probe, src/probe/gl_probe)."""
import glob
import os
import pathlib
import tempfile

from framework.settings import ROOT

PAIR = ("full_screen_quad.vert", "full_screen_quad.frag")
# The files as quadforge names them.
VERTEX_PATH, FRAGMENT_PATH = (f"resources/{name}" for name in PAIR)

# Colours the suites paint with. White is what quadforge shows where no
# program is in use (the fixed pipeline's quad) and where the program draws
# nothing (the clear colour).
RED, GREEN, BLUE, TEAL, WHITE = (200, 40, 40), (40, 190, 60), (30, 60, 210), (20, 160, 140), \
    (255, 255, 255)
COLOURS = (RED, GREEN, BLUE, (220, 200, 40), (40, 200, 200), (150, 60, 170), (230, 120, 30),
           (90, 90, 90))

# Test pairs: a pass-through vertex stage and solid-colour fragment stages.
VERTEX = """#version 330 core
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
"""
# A missing ';' at the end of line 3, which a parser reports in either stage.
BROKEN = "#version 330 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0) }\n"
# Compiles, but calls a function that no stage defines: the link fails.
UNLINKED = ("#version 330 core\nvec4 tint();\nout vec4 colour;\n"
            "void main() { colour = tint(); }\n")


def solid_fragment(rgb):
    r, g, b = (c / 255.0 for c in rgb)
    return ("#version 330 core\nout vec4 colour;\n"
            f"void main() {{ colour = vec4({r:.6f}, {g:.6f}, {b:.6f}, 1.0); }}\n")


def pair(fragment, vertex=VERTEX):
    """A pair's files: the fragment stage a colour it paints, or its text."""
    if isinstance(fragment, tuple):
        fragment = solid_fragment(fragment)
    return dict(zip(PAIR, (vertex, fragment)))


def example_names():
    """The examples the project ships, by folder name."""
    return sorted(os.path.basename(os.path.dirname(folder))
                  for folder in glob.glob(os.path.join(ROOT, "examples", "*", "")))


def read_pair(folder):
    """The shader pair in folder, line ends as they are, as Session takes its files."""
    return {name: pathlib.Path(folder, name).read_bytes().decode() for name in PAIR}


# quadforge's output.
RULE = "-" * 64 + "\n"
INITIALIZED = "Graphics Successfully Initialized\n"
LOADED = "Shader load successful.\n"
NOT_LOADED = "Shader load unsuccessful.\n"
RELOADING = "Reloading shaders.\n"
RELOADED = RELOADING + LOADED
TOO_OLD = ("Graphics: Your computer must support at least OpenGL 3.3 Ensure that:\n"
           "- Your graphics drivers are up to date\n"
           "- This application is being allowed access to your graphics card.")
INIT_FAILED = "Initialization failed, press enter to exit.\n"
COMPILER_TITLE = "-- GLSL SHADER COMPILER ERRORS: --------------------------------\n"
LINKER_TITLE = "-- GLSL SHADER PROGRAM LINKING ERRORS :-------------------------\n"
# What each report is about: the file's path, or the program's name.
FILENAME, PROGRAM_ID = "Filename: ", "Program ID: "
# The build's failures, with no line end of their own: its verdict follows
# (str.format with the file's path).
CANNOT_OPEN = 'Unable to open shader file "{}".'
CANNOT_MAKE_SHADER = ('Shader: Unable to create new shader handle while attempting to load "{}"!'
                      " internal OpenGL error.")
CANNOT_MAKE_PROGRAM = "Program: Unable to create new program handle! internal OpenGL error."
# str.format with the error's code.
GL_ERROR = "OpenGL error {} detected, exiting.\n"
GL_ERROR_RUNNING = "OpenGL error {} detected while running, exiting.\n"


def context_report(server, blank=(), **env):
    """The context report, from the driver's own answers (env: the
    driver's), those named in blank empty, as where the driver gives none."""
    answers = dict(zip(("Version", "Vendor", "Renderer", "Shading", "attachments"),
                       server.run(server.probe, **env).splitlines()))
    answers.update(dict.fromkeys(blank, ""))
    strings = "".join(f"{name:>21}: {answers[name]}\n"
                      for name in ("Version", "Vendor", "Renderer", "Shading"))
    return (RULE + INITIALIZED + "OpenGL Info\n" + "=" * 22 + "\n" + strings
            + "Misc Stats\n" + "=" * 22 + "\n"
            f"Max Color Attachments: {answers['attachments']}\n" + RULE)


# The framed reports: the log less one line feed at its end, then one.
def compiler_report(path, log):
    return f"{COMPILER_TITLE}{FILENAME}{path}\n{log.removesuffix(chr(10))}\n{RULE}"


def linker_report(program, log):
    return f"{LINKER_TITLE}{PROGRAM_ID}{program}\n{log.removesuffix(chr(10))}\n{RULE}"


def probe_log(server, *sources):
    """The driver's own log for sources: one fragment stage is compiled, a
    vertex and fragment pair linked. Returns (program name or "", log), the
    log with its line feeds as the driver gives them."""
    with tempfile.TemporaryDirectory() as folder:
        names = [f"stage{number}.glsl" for number in range(len(sources))]
        for name, text in zip(names, sources):
            pathlib.Path(folder, name).write_text(text)
        out = server.run(server.probe, "compile" if len(names) == 1 else "link", *names,
                         cwd=folder)
    head, log = out.split("<<", 1)
    return head.strip(), log.rsplit(">>", 1)[0]

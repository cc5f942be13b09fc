// Graphics: entry points, context report, fixed pipeline state and the quad.
#include "graphics.h"

#include "report_text.h"
#include "shaders.h"

#include <GL/glew.h>
#include <cstdio>

namespace {

// Sets up the GL side of quadforge: initialize_graphics loads GLEW, prints the context report, and
// builds the full-screen quad and the shader program only when every entry point they call is
// loaded. It then sets fixed pipeline state and fails unless OpenGL 3.3 is present and no GL error
// is pending. The quad's vertex array and buffer live in the two handles below and are filled once
// by create_full_screen_quad, which draw_full_screen_quad needs to have run first.
GLuint fsq_vao = 0;
GLuint fsq_vbo = 0;

void print_context_report()
{
    GLint max_color_attachments = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &max_color_attachments);
    // glGetString can return null, and printf's %s must not get null, so the lambda substitutes an
    // empty string.
    const auto gl_string = [](GLenum name) {
        const GLubyte* value = glGetString(name);
        return value != nullptr ? reinterpret_cast<const char*>(value) : "";
    };
    std::printf("%s\n", report_rule);
    std::printf("Graphics Successfully Initialized\n");
    std::printf("OpenGL Info\n");
    std::printf("======================\n");
    std::printf("              Version: %s\n", gl_string(GL_VERSION));
    std::printf("               Vendor: %s\n", gl_string(GL_VENDOR));
    std::printf("             Renderer: %s\n", gl_string(GL_RENDERER));
    std::printf("              Shading: %s\n", gl_string(GL_SHADING_LANGUAGE_VERSION));
    std::printf("Misc Stats\n");
    std::printf("======================\n");
    std::printf("Max Color Attachments: %d\n", max_color_attachments);
    std::printf("%s\n", report_rule);
}

// GLEW's version flags come from the version string, not from the pointers it
// managed to load, so the pointers called before the version check are checked.
bool quad_entry_points_loaded()
{
    return glGenVertexArrays && glGenBuffers && glBindVertexArray && glBindBuffer
        && glEnableVertexAttribArray && glVertexAttribPointer && glBufferData;
}

} // namespace

bool initialize_graphics()
{
    glewInit();
    print_context_report();
    const bool has_entry_points = quad_entry_points_loaded() && shader_entry_points_loaded();
    // With any of these pointers null, the quad and shader calls would call through null, so both
    // are skipped and only the check below reports it. reload_shaders' result is not checked here
    // because a failed build prints its own report.
    if (has_entry_points) {
        create_full_screen_quad();
        reload_shaders();
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glFrontFace(GL_CCW);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_DEPTH_TEST);

    if (!GLEW_VERSION_3_3 || !has_entry_points) {
        std::printf("Graphics: Your computer must support at least OpenGL 3.3 Ensure that:\n"
                    "- Your graphics drivers are up to date\n"
                    "- This application is being allowed access to your graphics card.");
        return false;
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        std::printf("OpenGL error %d detected, exiting.\n", static_cast<int>(error));
        return false;
    }
    return true;
}

void create_full_screen_quad()
{
    glGenVertexArrays(1, &fsq_vao);
    glGenBuffers(1, &fsq_vbo);
    glBindVertexArray(fsq_vao);
    glBindBuffer(GL_ARRAY_BUFFER, fsq_vbo);

    // Two counter-clockwise triangles covering clip space.
    const GLfloat fsq_verts[12] = {
        -1.0F, -1.0F, 1.0F, -1.0F, -1.0F, 1.0F, // lower-left half
        -1.0F, 1.0F,  1.0F, -1.0F, 1.0F,  1.0F, // upper-right half
    };
    // The attribute pointer records the buffer bound at this moment, and glBufferData then fills
    // that same buffer. Twelve floats at two per vertex give the six vertices drawn.
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBufferData(GL_ARRAY_BUFFER, sizeof fsq_verts, fsq_verts, GL_STATIC_DRAW);
    // Unbound so that later attribute calls cannot alter the quad's array.
    glBindVertexArray(0);
}

void draw_full_screen_quad()
{
    glBindVertexArray(fsq_vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
}

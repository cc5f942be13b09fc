// The window quadforge asks for: 800x600 at 140,140, double-buffered, with
// the title given. quadforge's own, and the driver probe's and the
// benchmark's baseline's, which must get the same window and context.
#ifndef QUADFORGE_APP_WINDOW_REQUEST_H
#define QUADFORGE_APP_WINDOW_REQUEST_H

// GLEW before any other OpenGL header, as it requires.
#include <GL/glew.h>
#include <GL/freeglut.h>

inline void request_window(int* argc, char** argv, const char* title)
{
    glutInitWindowSize(800, 600);
    glutInitWindowPosition(140, 140);
    glutInitDisplayMode(GLUT_DOUBLE);
    // After the window request, so -geometry overrides it.
    glutInit(argc, argv);
    glutCreateWindow(title);
}

#endif

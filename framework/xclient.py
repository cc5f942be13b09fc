"""The harness's X client: the run command's (headless.xclient), and what a
window manager, a pager and GLX are asked about a window.

Debian's python3-xlib was weighed against libX11 through ctypes and left out:
it has no GLX, so the visual's GLX attributes would have to come from the
driver probe instead of the window itself; 0.33 mistakes RANDR's error codes,
so RANDR would have to be taken out of its extension list before any display
opens; and it imports only under Debian's own /usr/bin/python3. The run
command's client is ctypes already, and this one builds on it."""
import ctypes
import socket

from framework.pictures import Picture
from headless import xclient
from headless.xclient import REF, X11, I, P, U, W, declare

declare(X11, {
    "XInternAtom": (ctypes.c_ulong, [P, ctypes.c_char_p, I]),
    "XSendEvent": (I, [P, W, I, ctypes.c_long, P]),
    "XGetWindowProperty": (I, [P, W, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, I,
                               ctypes.c_ulong, REF(ctypes.c_ulong), REF(I), REF(ctypes.c_ulong),
                               REF(ctypes.c_ulong), REF(P)]),
    "XGetInputFocus": (I, [P, REF(W), REF(I)]),
    "XCreateSimpleWindow": (W, [P, W, I, I, U, U, U, ctypes.c_ulong, ctypes.c_ulong]),
    "XStoreName": (I, [P, W, ctypes.c_char_p]),
    "XMapWindow": (I, [P, W]),
    "XDestroyWindow": (I, [P, W]),
    "XVisualIDFromVisual": (ctypes.c_ulong, [P]),
    "XChangeProperty": (I, [P, W, ctypes.c_ulong, ctypes.c_ulong, I, I, P, I]),
    "XWindowEvent": (I, [P, W, ctypes.c_long, P]),
    "XGetVisualInfo": (P, [P, ctypes.c_long, P, REF(I)]),
})
# GLX's view of a visual; loaded on first use, as only some tests ask it.
_GLX = []
GLX_ATTRIBUTES = {"use_gl": 1, "rgba": 4, "double_buffer": 5, "red": 8, "green": 9, "blue": 10}
VISUAL_ID_MASK = 1
# WM_STATE's states (ICCCM 4.1.3.1).
NORMAL_STATE, ICONIC_STATE = 1, 3
# Client messages to the root reach the window manager with these.
SUBSTRUCTURE_MASK = (1 << 19) | (1 << 20)
# The sender of an EWMH request: a pager, as the user acting through one.
FROM_PAGER = 2
PROPERTY_CHANGE_MASK = 1 << 22
XA_STRING, PROP_MODE_APPEND = 31, 2


class VisualInfo(ctypes.Structure):
    _fields_ = [("visual", P), ("visualid", ctypes.c_ulong), ("screen", I), ("depth", I),
                ("class_", I), ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("colormap_size", I), ("bits_per_rgb", I)]


class PropertyEvent(ctypes.Structure):
    _fields_ = [("type", I), ("serial", ctypes.c_ulong), ("send_event", I), ("display", P),
                ("window", W), ("atom", ctypes.c_ulong), ("time", ctypes.c_ulong),
                ("state", I), ("pad", ctypes.c_long * 18)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", I), ("serial", ctypes.c_ulong), ("send_event", I),
                ("display", P), ("window", W), ("message_type", ctypes.c_ulong),
                ("format", I), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class Display(xclient.Display):
    """The run command's connection, and what the tests ask beyond it: GLX's
    view of a window, window-manager state, focus, plain windows of their
    own, and the requests a pager or a click sends."""

    image_type = Picture

    def __init__(self, name, xauthority=None):
        super().__init__(name, xauthority)
        # Never mapped: the server stamps its property changes with its time.
        self.clock = X11.XCreateSimpleWindow(self.handle, self.root, 0, 0, 1, 1, 0, 0, 0)
        X11.XSelectInput(self.handle, self.clock, PROPERTY_CHANGE_MASK)

    def gl_config(self, window):
        """What GLX says of the window's visual, as {name: value} for the
        names of GLX_ATTRIBUTES, or None once the window is gone."""
        attributes = self.attributes(window)
        if attributes is None:
            return None
        if not _GLX:
            _GLX.append(declare(ctypes.CDLL("libGL.so.1"), {"glXGetConfig": (I, [P, P, I, REF(I)])}))
        template = VisualInfo(visualid=X11.XVisualIDFromVisual(attributes.visual))
        count = I()
        info = X11.XGetVisualInfo(self.handle, VISUAL_ID_MASK, ctypes.byref(template),
                                  ctypes.byref(count))
        if not info:
            return None
        config = {}
        for name, attribute in GLX_ATTRIBUTES.items():
            value = I()
            if _GLX[0].glXGetConfig(self.handle, info, attribute, ctypes.byref(value)) == 0:
                config[name] = value.value
        X11.XFree(info)
        return config

    def frame(self, window):
        """The top-level ancestor of the window: its manager's frame, or the
        window itself on a bare server."""
        parent = self.tree(window)[0]
        while parent and parent != self.root:
            window, parent = parent, self.tree(parent)[0]
        return window

    def atom(self, name):
        return X11.XInternAtom(self.handle, name.encode(), 0)

    def property(self, window, name):
        """A 32-bit property's values as a list, or None where it is unset."""
        kind, size, count, left, data = ctypes.c_ulong(), I(), ctypes.c_ulong(), \
            ctypes.c_ulong(), P()
        if X11.XGetWindowProperty(self.handle, window, self.atom(name), 0, 64, 0, 0,
                                  ctypes.byref(kind), ctypes.byref(size), ctypes.byref(count),
                                  ctypes.byref(left), ctypes.byref(data)) != 0:
            return None
        values = (list(ctypes.cast(data, REF(ctypes.c_ulong))[:count.value])
                  if kind.value and size.value == 32 else None)
        if data:
            X11.XFree(data)
        return values

    def server_time(self):
        """The X server's time now, as a user's click would carry it."""
        atom = self.atom("QUADFORGE_TIME")
        X11.XChangeProperty(self.handle, self.clock, atom, XA_STRING, 8, PROP_MODE_APPEND, None, 0)
        event = PropertyEvent()
        X11.XWindowEvent(self.handle, self.clock, PROPERTY_CHANGE_MASK, ctypes.byref(event))
        return event.time

    def frame_extents(self, window):
        """(left, right, top, bottom) that the manager's frame adds to the
        window, as _NET_FRAME_EXTENTS says, or None."""
        extents = self.property(window, "_NET_FRAME_EXTENTS")
        return tuple(extents) if extents and len(extents) == 4 else None

    def wm_state(self, window):
        """NORMAL_STATE or ICONIC_STATE as the manager set it, or None."""
        state = self.property(window, "WM_STATE")
        return state[0] if state else None

    def input_focus(self):
        window, revert = W(), I()
        X11.XGetInputFocus(self.handle, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def create_window(self, title, width=200, height=150):
        """A plain window of the harness's own, mapped, with its title and
        host as applications set them; gone with destroy_window."""
        window = X11.XCreateSimpleWindow(self.handle, self.root, 0, 0, width, height, 0, 0,
                                         0xFFFFFF)
        X11.XStoreName(self.handle, window, title.encode())
        host = socket.gethostname().encode()
        X11.XChangeProperty(self.handle, window, self.atom("WM_CLIENT_MACHINE"), XA_STRING, 8,
                            0, host, len(host))
        X11.XMapWindow(self.handle, window)
        X11.XSync(self.handle, 0)
        return window

    def destroy_window(self, window):
        X11.XDestroyWindow(self.handle, window)
        X11.XSync(self.handle, 0)

    def _send(self, window, message_type, data, to=None, mask=0):
        event = ClientMessage(type=33, send_event=1, window=window, format=32)  # ClientMessage
        event.message_type = self.atom(message_type)
        for index, value in enumerate(data):
            event.data[index] = value
        X11.XSendEvent(self.handle, window if to is None else to, 0, mask, ctypes.byref(event))
        X11.XSync(self.handle, 0)

    def delete_window(self, window):
        """Closes the window as a window manager would for the user."""
        self._send(window, "WM_PROTOCOLS", [self.atom("WM_DELETE_WINDOW")])

    def ask_manager(self, window, message_type, *data):
        """A request about the window to the window manager, as a pager sends it."""
        self._send(window, message_type, data, to=self.root, mask=SUBSTRUCTURE_MASK)

    def activate(self, window):
        self.ask_manager(window, "_NET_ACTIVE_WINDOW", FROM_PAGER, self.server_time(), 0)

    def move_resize(self, window, x, y, width, height):
        # Gravity from the window's hints; x, y, width and height all given.
        self.ask_manager(window, "_NET_MOVERESIZE_WINDOW", (FROM_PAGER << 12) | (0xF << 8),
                         x, y, width, height)

    def iconify(self, window):
        self.ask_manager(window, "WM_CHANGE_STATE", ICONIC_STATE)

    def close_by_manager(self, window):
        """The manager's close, as its close box does: it asks the client."""
        self.ask_manager(window, "_NET_CLOSE_WINDOW", self.server_time(), FROM_PAGER)

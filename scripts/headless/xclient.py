"""quadforge's windows seen from outside: libX11 and XTEST through ctypes,
for windows by title, their pixels, keys typed into them and keys seen
reaching them. ctypes rather than Debian's python3-xlib: the run command runs
under whatever python3 is on the PATH, where Debian's modules do not import,
and libX11 is on every machine that has an X server."""
import ctypes
import os

from headless.png import Image


def declare(library, prototypes):
    """Sets the prototypes given as {function: (result, [arguments])} on a
    C library; returns it."""
    for function, (result, arguments) in prototypes.items():
        getattr(library, function).restype = result
        getattr(library, function).argtypes = arguments
    return library


P, W, I, U = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
REF = ctypes.POINTER
X11 = declare(ctypes.CDLL("libX11.so.6"), {
    "XOpenDisplay": (P, [ctypes.c_char_p]),
    "XCloseDisplay": (I, [P]),
    "XDefaultRootWindow": (W, [P]),
    "XQueryTree": (I, [P, W, REF(W), REF(W), REF(P), REF(U)]),
    "XFetchName": (I, [P, W, REF(P)]),
    "XFree": (I, [P]),
    "XGetWindowAttributes": (I, [P, W, P]),
    "XTranslateCoordinates": (I, [P, W, W, I, I, REF(I), REF(I), REF(W)]),
    "XGetImage": (P, [P, W, I, I, U, U, ctypes.c_ulong, I]),
    "XDestroyImage": (I, [P]),
    "XSetInputFocus": (I, [P, W, I, ctypes.c_ulong]),
    "XStringToKeysym": (ctypes.c_ulong, [ctypes.c_char_p]),
    "XKeysymToKeycode": (ctypes.c_ubyte, [P, ctypes.c_ulong]),
    "XkbKeycodeToKeysym": (ctypes.c_ulong, [P, ctypes.c_ubyte, I, I]),
    "XSync": (I, [P, I]),
    "XSetErrorHandler": (P, [P]),
    "XSelectInput": (I, [P, W, ctypes.c_long]),
    "XCheckWindowEvent": (I, [P, W, ctypes.c_long, P]),
    "XLookupKeysym": (ctypes.c_ulong, [P, I]),
})
XTST = declare(ctypes.CDLL("libXtst.so.6"), {
    "XTestFakeKeyEvent": (I, [P, U, I, ctypes.c_ulong]),
    "XTestFakeMotionEvent": (I, [P, I, I, I, ctypes.c_ulong]),
})
# Windows come and go under a reader's feet; Xlib's default handler would end
# the process over a read of one that just went, and every caller copes with a
# failed call instead.
IGNORE_ERRORS = ctypes.CFUNCTYPE(I, P, P)(lambda _display, _error: 0)
X11.XSetErrorHandler(ctypes.cast(IGNORE_ERRORS, P))
IS_VIEWABLE = 2
KEY_PRESS_MASK = 1


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", I), ("y", I), ("width", I), ("height", I), ("border_width", I),
                ("depth", I), ("visual", P), ("root", W), ("class_", I),
                ("bit_gravity", I), ("win_gravity", I), ("backing_store", I),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", I), ("colormap", W), ("map_installed", I), ("map_state", I),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", I),
                ("screen", P)]


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage."""
    _fields_ = [("width", I), ("height", I), ("xoffset", I), ("format", I), ("data", P),
                ("byte_order", I), ("bitmap_unit", I), ("bitmap_bit_order", I),
                ("bitmap_pad", I), ("depth", I), ("bytes_per_line", I),
                ("bits_per_pixel", I), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class Display:
    """One connection to an X server, kept open: windows by title, their
    pixels, keys typed through XTEST and keys seen reaching a window."""

    image_type = Image  # what image() returns

    def __init__(self, name, xauthority=None):
        # Xlib reads the cookie file's name from the environment.
        saved = os.environ.get("XAUTHORITY")
        if xauthority:
            os.environ["XAUTHORITY"] = xauthority
        try:
            self.handle = X11.XOpenDisplay(name.encode())
        finally:
            if xauthority:
                os.environ.pop("XAUTHORITY")
                if saved is not None:
                    os.environ["XAUTHORITY"] = saved
        if not self.handle:
            raise RuntimeError("cannot open display " + name)
        self.root = X11.XDefaultRootWindow(self.handle)

    def close(self):
        X11.XCloseDisplay(self.handle)

    def attributes(self, window):
        """The window's attributes, or None once it is gone."""
        attributes = WindowAttributes()
        if not X11.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)):
            return None
        return attributes

    def is_viewable(self, window):
        attributes = self.attributes(window)
        return attributes is not None and attributes.map_state == IS_VIEWABLE

    def title(self, window):
        name = P()
        if not X11.XFetchName(self.handle, window, ctypes.byref(name)) or not name.value:
            return None
        title = ctypes.string_at(name.value).decode(errors="replace")
        X11.XFree(name)
        return title

    def tree(self, window):
        """(parent, children) of the window, or (None, []) once it is gone."""
        root, parent, children, count = W(), W(), P(), U()
        if not X11.XQueryTree(self.handle, window, ctypes.byref(root), ctypes.byref(parent),
                              ctypes.byref(children), ctypes.byref(count)):
            return None, []
        windows = list(ctypes.cast(children, REF(W))[:count.value]) if children else []
        if children:
            X11.XFree(children)
        return parent.value, windows

    def find(self, title):
        """The viewable window named title, or None: a child of the root with
        no window manager, inside the manager's frame with one. A frame may
        carry its client's title too (Mutter 48's), and show before the
        client inside it does: the innermost wins, once it is viewable."""
        found, waiting = None, [(child, False) for child in self.tree(self.root)[1]]
        while waiting:
            window, in_titled = waiting.pop(0)
            titled = self.title(window) == title
            if not self.is_viewable(window):
                if titled and in_titled:
                    return None
                continue
            if titled:
                found = window
            waiting += [(child, in_titled or titled) for child in self.tree(window)[1]]
        return found

    def geometry(self, window):
        """(x, y, width, height, title); x and y on the screen, outside the
        border, as xwininfo gives them."""
        attributes = self.attributes(window)
        x, y, child = I(), I(), W()
        X11.XTranslateCoordinates(self.handle, window, self.root, -attributes.border_width,
                                  -attributes.border_width, ctypes.byref(x), ctypes.byref(y),
                                  ctypes.byref(child))
        return x.value, y.value, attributes.width, attributes.height, self.title(window)

    def image(self, window, x=0, y=0, width=None, height=None):
        """The pixels of a part of the window (all of it by default), or None
        while it cannot be read."""
        attributes = self.attributes(window)
        if attributes is None:
            return None
        width = attributes.width if width is None else width
        height = attributes.height if height is None else height
        pointer = X11.XGetImage(self.handle, window, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not pointer:
            return None
        image = XImage.from_address(pointer)
        assert image.bits_per_pixel == 32, f"unexpected {image.bits_per_pixel} bits per pixel"
        data = ctypes.string_at(image.data, image.bytes_per_line * height)
        X11.XDestroyImage(pointer)
        rows = b"".join(data[row * image.bytes_per_line: row * image.bytes_per_line + 4 * width]
                        for row in range(height))
        offsets = []
        for mask in (image.red_mask, image.green_mask, image.blue_mask):
            byte = ((mask & -mask).bit_length() - 1) // 8
            offsets.append(byte if image.byte_order == 0 else 3 - byte)
        return self.image_type(width, height, *(rows[offset::4] for offset in offsets))

    def watch_keys(self, window):
        """Key presses that reach window, from now on, are seen by key_pressed
        too: the X server hands them to every client that asks."""
        X11.XSelectInput(self.handle, window, KEY_PRESS_MASK)
        X11.XSync(self.handle, 0)

    def key_pressed(self, window, name):
        """Whether the key name (an X keysym name: "s") was pressed in window
        since the last call; watch_keys first."""
        keysym = X11.XStringToKeysym(name.encode())
        event, pressed = (ctypes.c_long * 24)(), False
        while X11.XCheckWindowEvent(self.handle, window, KEY_PRESS_MASK, ctypes.byref(event)):
            pressed |= X11.XLookupKeysym(ctypes.byref(event), 0) == keysym
        return pressed

    def point_at(self, window):
        """The pointer to the window's centre."""
        x, y, width, height, _ = self.geometry(window)
        XTST.XTestFakeMotionEvent(self.handle, -1, x + width // 2, y + height // 2, 0)
        X11.XSync(self.handle, 0)

    def focus(self, window):
        """The pointer to the window's centre and the keyboard to the window
        (with no window manager focus would follow the pointer)."""
        self.point_at(window)
        X11.XSetInputFocus(self.handle, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        X11.XSync(self.handle, 0)

    def press(self, *names):
        """Presses and releases each key, by its X keysym name ("s", "S",
        "Escape"); a keysym on the shifted level is typed with Shift held."""
        shift = X11.XKeysymToKeycode(self.handle, X11.XStringToKeysym(b"Shift_L"))
        for name in names:
            keysym = X11.XStringToKeysym(name.encode())
            code = X11.XKeysymToKeycode(self.handle, keysym)
            assert code, f"no key for {name!r}"
            held = [shift] if X11.XkbKeycodeToKeysym(self.handle, code, 0, 0) != keysym else []
            for key, down in ([(key, 1) for key in held] + [(code, 1), (code, 0)]
                              + [(key, 0) for key in held]):
                XTST.XTestFakeKeyEvent(self.handle, key, down, 0)
        X11.XSync(self.handle, 0)

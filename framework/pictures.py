"""Pictures as the tests read them: a window's pixels with what the tests ask
of them, and PNG files decoded by Debian's python3-pil, a decoder of its own,
not a twin of the run command's writer (headless.png)."""
import collections

from headless.png import Image


class Picture(Image):
    """A window's pixels, or a PNG file's, and what is in them."""

    def pixel(self, x, y):
        return tuple(channel[y * self.width + x] for channel in self.channels)

    def colours(self):
        return collections.Counter(zip(*self.channels))

    def is_picture(self):
        """True unless one colour covers nine tenths of the pixels or more."""
        most = self.colours().most_common(1)[0][1]
        return most < 0.9 * self.width * self.height

    def count_near(self, colour, tolerance=2):
        """How many pixels lie within tolerance of colour on every channel."""
        return sum(n for c, n in self.colours().items()
                   if all(abs(a - b) <= tolerance for a, b in zip(c, colour)))


def read_png(path):
    """The PNG file's pixels, and its mode as PIL names it ("RGB" for the
    8-bit RGB files the run command writes)."""
    from PIL import Image as PILImage  # Debian's own Python alone has it

    with PILImage.open(path) as file:
        file.load()
        mode = file.mode
        red, green, blue = (band.tobytes() for band in file.convert("RGB").split())
        return Picture(file.width, file.height, red, green, blue), mode

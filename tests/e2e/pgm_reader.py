"""Binary 8-bit PGM files as gentlgrab writes them, read with Python's standard library alone."""
import re


def read(path):
    """The width, height and pixel bytes of the PGM at path; ValueError if it is none or its pixels fall short."""
    with open(path, "rb") as f:
        data = f.read()
    match = re.match(rb"P5\n(\d+) (\d+)\n255\n", data)
    if not match:
        raise ValueError(path + ": not a PGM")
    width, height = int(match.group(1)), int(match.group(2))
    pixels = data[match.end():]
    if len(pixels) != width * height:
        raise ValueError("%s: %d bytes of pixels for %dx%d" % (path, len(pixels), width, height))
    return width, height, pixels

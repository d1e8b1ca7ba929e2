#!/usr/bin/env python3
"""gentlgrab takes 100 frames from the simulated PCIe camera through the .cti. This reader, written with
Python's standard library alone, checks that the frame ids run on without a gap and that every PGM holds the
camera's pattern: each row starts with the frame id (8 bytes) and the row number (4 bytes), little-endian,
and every other byte is the page pattern, (offset in the page * 7 + 3) mod 256, with the page number in the
page's first byte."""
import os
import re
import struct
import subprocess
import sys
import tempfile

FRAMES = 100


def fail(message):
    print("gentlgrab_pcie: " + message, file=sys.stderr)
    sys.exit(1)


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    match = re.match(rb"P5\n(\d+) (\d+)\n255\n", data)
    if not match:
        fail(path + ": not a PGM")
    width, height = int(match.group(1)), int(match.group(2))
    pixels = data[match.end():]
    if len(pixels) != width * height:
        fail("%s: %d bytes of pixels for %dx%d" % (path, len(pixels), width, height))
    return width, height, pixels


def check_pattern(path, frame_id):
    width, height, pixels = read_pgm(path)
    for row in range(height):
        start = row * width
        stamped_id, stamped_row = struct.unpack_from("<QI", pixels, start)
        if stamped_id != frame_id or stamped_row != row:
            fail("%s: row %d says frame %d row %d" % (path, row, stamped_id, stamped_row))
    for at in range(0, width * height, 509):
        if at % width < 12:
            continue
        expected = (at // 4096) & 0xFF if at % 4096 == 0 else ((at % 4096) * 7 + 3) & 0xFF
        if pixels[at] != expected:
            fail("%s: byte %d is %d, not %d" % (path, at, pixels[at], expected))


def main():
    grab, cti = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as data:
        os.makedirs(os.path.join(data, "Logs"))
        os.makedirs(os.path.join(data, "sim"))
        env = dict(os.environ, KZKESTO_ZEVERIV_DATA_DIR=data, KZ_SIMULATION_ROOT=os.path.join(data, "sim"))
        out = os.path.join(data, "frames")
        run = subprocess.run([grab, "--cti", cti, "--device", "0", "--frames", str(FRAMES), "--out", out],
                             env=env, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            fail("gentlgrab failed: " + run.stdout + run.stderr)
        ids = [int(m.group(1)) for m in re.finditer(r"^frame (\d+) timestamp \d+ size (\d+)$", run.stdout, re.M)]
        if len(ids) != FRAMES:
            fail("%d frame lines: %s" % (len(ids), run.stdout))
        if ids != list(range(ids[0], ids[0] + FRAMES)):
            fail("frame ids not consecutive: %s" % ids)
        if not re.search(r"^delivered %d lost 0$" % FRAMES, run.stdout, re.M):
            fail("counts: " + run.stdout)
        for index, frame_id in enumerate(ids):
            check_pattern(os.path.join(out, "frame_%06d.pgm" % index), frame_id)
    print("gentlgrab_pcie: %d frames, all checks passed" % FRAMES)


if __name__ == "__main__":
    main()

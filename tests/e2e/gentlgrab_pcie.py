#!/usr/bin/env python3
"""gentlgrab takes 100 frames from the simulated PCIe camera through the .cti. This reader, written with
Python's standard library alone, checks that the frame ids run on without a gap and that every PGM holds the
camera's pattern: each row starts with the frame id (8 bytes) and the row number (4 bytes), little-endian,
and every other byte is the page pattern, (offset in the page * 7 + 3) mod 256, with the page number in the
page's first byte. With "ramp", the frames are the camera's firmware streaming its sensor: pixel (x, y) of frame
f is (x + y + f) mod 256. A second run, with the trailers' chunk flag set, checks the chunks that gentlgrab
lists."""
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


def check_ramp(path, frame_id):
    width, height, pixels = read_pgm(path)
    ramp = bytes(i & 0xFF for i in range(256 + width))
    for row in range(height):
        first = (row + frame_id) & 0xFF
        if pixels[row * width:(row + 1) * width] != ramp[first:first + width]:
            fail("%s: row %d is not the ramp of frame %d" % (path, row, frame_id))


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


def grab(grab_tool, cti, data, machine, frames):
    """gentlgrab's standard output of a run on the machine file, its frames in data/frames."""
    env = dict(os.environ, KZKESTO_ZEVERIV_DATA_DIR=data, KZ_SIMULATION_ROOT=os.path.join(data, "sim"),
               KZ_SIMULATED_MACHINE=machine)
    out = os.path.join(data, "frames")
    run = subprocess.run([grab_tool, "--cti", cti, "--device", "0", "--frames", str(frames), "--out", out],
                         env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail("gentlgrab failed: " + run.stdout + run.stderr)
    return run.stdout


def fresh_data(parent, name):
    data = os.path.join(parent, name)
    os.makedirs(os.path.join(data, "Logs"))
    os.makedirs(os.path.join(data, "sim"))
    return data


def check_chunks(grab_tool, cti, parent):
    """With the trailers' chunk flag, each frame's chunks are the 104-byte information chunk behind the
    image (its 8-byte chunk area header first) and the image itself: {0x44455569, L + 8, 104} then
    {0x11223344, 0, L} for an image of L bytes."""
    machine = os.path.join(parent, "machine-chunks.txt")
    with open(os.environ["KZ_SIMULATED_MACHINE"]) as f:
        lines = [line.rstrip("\n") + (" chunks" if line.startswith("camera ") else "") for line in f]
    with open(machine, "w") as f:
        f.write("\n".join(lines) + "\n")
    stdout = grab(grab_tool, cti, fresh_data(parent, "chunks"), machine, 5)
    camera = re.search(r"^camera: (\d+) x (\d+), pixel format 0x1080001,", stdout, re.M)
    if not camera:
        fail("no Mono8 camera line: " + stdout)
    image = int(camera.group(1)) * int(camera.group(2))
    expected = "  chunk 0x44455569 offset %d length 104\n  chunk 0x11223344 offset 0 length %d\n" % (image + 8,
                                                                                                     image)
    frames = re.findall(r"^frame \d+ timestamp \d+ size \d+\n((?:  chunk .*\n)*)", stdout, re.M)
    if len(frames) != 5 or any(chunks != expected for chunks in frames):
        fail("chunks: " + stdout)


def main():
    grab_tool, cti = sys.argv[1], sys.argv[2]
    check = check_ramp if sys.argv[3:] == ["ramp"] else check_pattern
    with tempfile.TemporaryDirectory() as parent:
        data = fresh_data(parent, "plain")
        stdout = grab(grab_tool, cti, data, os.environ["KZ_SIMULATED_MACHINE"], FRAMES)
        ids = [int(m.group(1)) for m in re.finditer(r"^frame (\d+) timestamp \d+ size (\d+)$", stdout, re.M)]
        if len(ids) != FRAMES:
            fail("%d frame lines: %s" % (len(ids), stdout))
        if ids != list(range(ids[0], ids[0] + FRAMES)):
            fail("frame ids not consecutive: %s" % ids)
        if not re.search(r"^delivered %d lost 0$" % FRAMES, stdout, re.M):
            fail("counts: " + stdout)
        if "  chunk " in stdout:
            fail("chunks without the chunk flag: " + stdout)
        for index, frame_id in enumerate(ids):
            check(os.path.join(data, "frames", "frame_%06d.pgm" % index), frame_id)
        check_chunks(grab_tool, cti, parent)
    print("gentlgrab_pcie: %d frames, all checks passed; chunks with the chunk flag" % FRAMES)


if __name__ == "__main__":
    main()

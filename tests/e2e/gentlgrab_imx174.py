#!/usr/bin/env python3
"""gentlgrab takes 100 frames through the .cti from a simulated PCIe camera whose sensor board holds an IMX174,
served by the real firmware library, with a gradient on the sensor. This reader, written with Python's standard
library alone, checks that the frame ids run on without a gap, that the trailers' time stamps lie one frame
period of the camera's defaults apart (20 ms exposure, 47.57 frames per second: 21021.6 us; the median gap
within 0.1 % and every gap within 2 %: the firmware steers the camera's clock to the host's wall clock, which
the host's time-keeping may slew by up to 500 ppm, and its steps move single gaps further, up to 1.3 % seen
under AddressSanitizer), and that every PGM shows the gradient: the sensor's level L x (x + y) / 3150 (integer
division) at 1000 us, times the exposure of 20 ms, clipped at 10 bits and shown in the top 8 of them."""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache of the shared reader in the source tree
import frame_stamps  # noqa: E402
import pgm_reader  # noqa: E402

FRAMES = 100
LEVEL = 50  # the gradient's level at the array's far corner, in ADC counts at 1000 us
SERIAL = "5EED45"
TYPE_IMX174 = 39
PERIOD_US = 21021.6


def fail(message):
    print("gentlgrab_imx174: " + message, file=sys.stderr)
    sys.exit(1)



def read_pgm(path):
    try:
        return pgm_reader.read(path)
    except ValueError as error:
        fail(str(error))


def expected(x, y):
    return min(LEVEL * (x + y) // 3150 * 20, 1023) >> 2


def check_gradient(path):
    width, height, pixels = read_pgm(path)
    if (width, height) != (1936, 1216):
        fail("%s: %dx%d, not the sensor's full window" % (path, width, height))
    for at in range(0, width * height, 997):
        x, y = at % width, at // width
        if pixels[at] != expected(x, y):
            fail("%s: pixel (%d, %d) is %d, not %d" % (path, x, y, pixels[at], expected(x, y)))


def main():
    grab_tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as data:
        os.makedirs(os.path.join(data, "Logs"))
        sim = os.path.join(data, "sim")
        # The sensor board's EEPROM, as the simulated camera keeps it: the type code, then unwritten bytes.
        eeprom = os.path.join(sim, "eeprom", "%016X" % int(SERIAL, 16))
        os.makedirs(eeprom)
        with open(os.path.join(eeprom, "sensor"), "wb") as f:
            f.write(bytes([TYPE_IMX174, 0, 0, 0, 1, 0, 0, 0, 0, 0]) + b"\xff" * 246)
        machine = os.path.join(data, "machine.txt")
        with open(os.environ["KZ_SIMULATED_MACHINE"]) as f:
            lines = [line for line in f if not line.startswith("camera ")]
        with open(machine, "w") as f:
            f.write("camera 4B5A 7014 4 %s driver gradient %d\n" % (SERIAL, LEVEL))
            f.writelines(lines)
        env = dict(os.environ, KZKESTO_ZEVERIV_DATA_DIR=data, KZ_SIMULATION_ROOT=sim, KZ_SIMULATED_MACHINE=machine)
        out = os.path.join(data, "frames")
        run = subprocess.run([grab_tool, "--cti", os.environ["KZ_PRODUCER_DIR"], "--device", "0", "--frames",
                              str(FRAMES), "--out", out], env=env, capture_output=True, text=True, timeout=150)
        if run.returncode != 0:
            fail("gentlgrab failed: " + run.stdout + run.stderr)
        if not re.search(r"^camera: 1936 x 1216, pixel format 0x1080001,", run.stdout, re.M):
            fail("not the IMX174's Mono8 window: " + run.stdout)
        frames = [(int(m.group(1)), int(m.group(2)))
                  for m in re.finditer(r"^frame (\d+) timestamp (\d+) size \d+$", run.stdout, re.M)]
        if len(frames) != FRAMES:
            fail("%d frame lines: %s" % (len(frames), run.stdout))
        ids = [frame_id for frame_id, _ in frames]
        if ids != list(range(ids[0], ids[0] + FRAMES)):
            fail("frame ids not consecutive: %s" % ids)
        if not re.search(r"^delivered %d lost 0$" % FRAMES, run.stdout, re.M):
            fail("counts: " + run.stdout)
        # The first frames (one or two, more on a loaded host) start before the firmware sets the camera's
        # clock to the host's time; from then on the stamps are the schedule's, moved a little where the
        # firmware steers the clock towards the host's.
        stamps = frame_stamps.after_clock_set([stamp for _, stamp in frames])
        if stamps is None:
            fail("the camera's clock was not set to the host's within the first frames: %s"
                 % [stamp for _, stamp in frames])
        gaps = [later - earlier for earlier, later in zip(stamps, stamps[1:])]
        median = sorted(gaps)[len(gaps) // 2]
        if abs(median - PERIOD_US) > PERIOD_US / 1000 or any(abs(gap - PERIOD_US) > PERIOD_US / 50 for gap in gaps):
            fail("time stamps not %.1f us apart: %s" % (PERIOD_US, gaps))
        for index in range(FRAMES):
            check_gradient(os.path.join(out, "frame_%06d.pgm" % index))
    print("gentlgrab_imx174: %d frames of the gradient, %.1f us apart" % (FRAMES, PERIOD_US))


if __name__ == "__main__":
    main()

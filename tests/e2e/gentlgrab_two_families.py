#!/usr/bin/env python3
"""A simulated machine with a board-family-1 and a board-family-4 PCIe camera, each with an IMX392 sensor board:
the producer serves the first with a copy of kzOrbaQUILL.G and the second with one of kzOrbaQUILL.T, both
loaded in every process that opens the producer ("kzOrbaQUILL.G0" and "kzOrbaQUILL.T1": base name and device
number), and gentlgrab takes 50 frames of the sensor's full 1936 x 1216 window from each. This reader checks
the copies, the window, that the frame ids run on without a gap, that every frame has the window's size and
that the trailers' time stamps lie one frame period apart."""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache of the shared reader in the source tree
import frame_stamps  # noqa: E402

FRAMES = 50
TYPE_IMX392 = 83
CAMERAS = [(1, "5EED01"), (4, "5EED04")]  # board family, serial; the family-1 camera listed first


def fail(message):
    print("gentlgrab_two_families: " + message, file=sys.stderr)
    sys.exit(1)



def grab(grab_tool, env, device, out):
    run = subprocess.run([grab_tool, "--cti", os.environ["KZ_PRODUCER_DIR"], "--device", str(device), "--frames",
                          str(FRAMES), "--out", out], env=env, capture_output=True, text=True, timeout=150)
    if run.returncode != 0:
        fail("gentlgrab failed on device %d: %s%s" % (device, run.stdout, run.stderr))
    if not re.search(r"^camera: 1936 x 1216, pixel format 0x1080001,", run.stdout, re.M):
        fail("device %d: not the IMX392's Mono8 window: %s" % (device, run.stdout))
    frames = [(int(m.group(1)), int(m.group(2)), int(m.group(3)))
              for m in re.finditer(r"^frame (\d+) timestamp (\d+) size (\d+)$", run.stdout, re.M)]
    if len(frames) != FRAMES:
        fail("device %d: %d frame lines: %s" % (device, len(frames), run.stdout))
    ids = [frame_id for frame_id, _, _ in frames]
    if ids != list(range(ids[0], ids[0] + FRAMES)):
        fail("device %d: frame ids not consecutive: %s" % (device, ids))
    if any(size != 1936 * 1216 for _, _, size in frames):
        fail("device %d: frame sizes %s" % (device, [size for _, _, size in frames]))
    if not re.search(r"^delivered %d lost 0$" % FRAMES, run.stdout, re.M):
        fail("device %d: counts: %s" % (device, run.stdout))
    # Once the firmware has set the camera's clock to the host's, the stamps follow the camera's schedule; the
    # frames before it (one or two, more on a loaded host) carry the clock from the camera's start. The firmware
    # then steers that clock towards the host's wall clock, which moves single gaps by a few per cent.
    stamps = frame_stamps.after_clock_set([stamp for _, stamp, _ in frames])
    if stamps is None:
        fail("device %d: the camera's clock was not set to the host's within the first frames: %s"
             % (device, [stamp for _, stamp, _ in frames]))
    gaps = [later - earlier for earlier, later in zip(stamps, stamps[1:])]
    median = sorted(gaps)[len(gaps) // 2]
    if median <= 0 or any(abs(gap - median) > median / 20 for gap in gaps):
        fail("device %d: time stamps not one period apart: %s" % (device, gaps))
    return median


def main():
    grab_tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as data:
        os.makedirs(os.path.join(data, "Logs"))
        sim = os.path.join(data, "sim")
        for _, serial in CAMERAS:
            # The sensor board's EEPROM, as the simulated camera keeps it: the type code, then unwritten bytes.
            eeprom = os.path.join(sim, "eeprom", "%016X" % int(serial, 16))
            os.makedirs(eeprom)
            with open(os.path.join(eeprom, "sensor"), "wb") as f:
                f.write(bytes([TYPE_IMX392, 0, 0, 0, 1, 0, 0, 0, 0, 0]) + b"\xff" * 246)
        machine = os.path.join(data, "machine.txt")
        with open(os.environ["KZ_SIMULATED_MACHINE"]) as f:
            lines = [line for line in f if not line.startswith("camera ")]
        with open(machine, "w") as f:
            for family, serial in CAMERAS:
                f.write("camera 4B5A 7014 %d %s driver gradient 50\n" % (family, serial))
            f.writelines(lines)
        env = dict(os.environ, KZKESTO_ZEVERIV_DATA_DIR=data, KZ_SIMULATION_ROOT=sim, KZ_SIMULATED_MACHINE=machine)
        periods = [grab(grab_tool, env, device, os.path.join(data, "frames%d" % device))
                   for device in range(len(CAMERAS))]
        copies = sorted(os.listdir(os.path.join(data, "kzOrbaQUILLData")))
        if copies != ["kzOrbaQUILL.G0.so", "kzOrbaQUILL.T1.so"]:
            fail("the producer's copies: %s" % copies)
    print("gentlgrab_two_families: %d frames from each camera, %s us apart" % (FRAMES, periods))


if __name__ == "__main__":
    main()

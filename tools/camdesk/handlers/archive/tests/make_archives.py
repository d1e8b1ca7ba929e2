#!/usr/bin/env python3
"""Writes the firmware archives of the archive tests into a folder: well-formed ones made by Python's
zipfile and by Info-ZIP zip, and hostile ones made by zipfile and then patched at the fields the zip format
documents (local header: CRC-32 at 14, uncompressed size at 22; central directory header: CRC-32 at 16,
uncompressed size at 24)."""
import os
import struct
import subprocess
import sys
import zipfile

DESCRIPTION = b"""<?xml version="1.0" encoding="UTF-8"?>
<PackageDescription Version="1.0.7">
  <File Name="fw.bin" Type="Firmware" Description="Main firmware" Version="2.3.0.17">
    <SuitableProductKey Name="kzOrbaRIDGE*" RevisionMin="1.0" RevisionMax="9.0"/>
  </File>
  <File Name="notes.txt" Type="Text" Description="Release notes" Version="2.3.0.17"/>
</PackageDescription>
"""
FIRMWARE = bytes((i * 7 + 3) % 251 for i in range(5000))
NOTES = b"release notes\n"

# A description whose entities expand a billion-fold.
BOMB = b'<?xml version="1.0"?>\n<!DOCTYPE b [\n<!ENTITY a0 "aaaaaaaaaa">\n' + b"".join(
    b'<!ENTITY a%d "&a%d;&a%d;&a%d;&a%d;&a%d;&a%d;&a%d;&a%d;&a%d;&a%d;">\n' % ((i,) + (i - 1,) * 10)
    for i in range(1, 10)) + b']>\n<PackageDescription Version="1.0"><File Name="&a9;" Type="Firmware" ' \
    b'Description="x" Version="1.0"/></PackageDescription>\n'


def write(path, members, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as archive:
        for name, data in members:
            archive.writestr(name, data)


def central_entries(data):
    """(name, offset of the central directory header) of every entry, from the end record."""
    end = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    entries = []
    at = start
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        entries.append((data[at + 46:at + 46 + name_length].decode(), at, local))
        at += 46 + name_length + extra_length + comment_length
    return entries, start, end


def patch(path, name, crc=None, size=None):
    data = bytearray(open(path, "rb").read())
    entries, _, _ = central_entries(bytes(data))
    for entry_name, central, local in entries:
        if entry_name != name:
            continue
        if crc is not None:
            struct.pack_into("<I", data, central + 16, crc(struct.unpack_from("<I", data, central + 16)[0]))
            struct.pack_into("<I", data, local + 14, crc(struct.unpack_from("<I", data, local + 14)[0]))
        if size is not None:
            struct.pack_into("<I", data, central + 24, size)
            struct.pack_into("<I", data, local + 22, size)
    open(path, "wb").write(bytes(data))


def cut_central_directory(path):
    """Cuts the first half of the first central directory header; the end record still counts every entry
    and points at the cut header."""
    data = open(path, "rb").read()
    entries, start, end = central_entries(data)
    open(path, "wb").write(data[:start] + data[start + 23:end] + data[end:])


def main(folder):
    os.makedirs(folder, exist_ok=True)
    join = lambda name: os.path.join(folder, name)
    good = [("packageDescription.xml", DESCRIPTION), ("fw.bin", FIRMWARE), ("notes.txt", NOTES)]
    write(join("good.kzu"), [("firmware/", b"")] + good)
    write(join("stored.kzu"), good, zipfile.ZIP_STORED)
    write(join("one-entry.kzu"), [("packageDescription.xml", DESCRIPTION)])
    write(join("no-description.kzu"), [("fw.bin", FIRMWARE), ("notes.txt", NOTES)])
    write(join("nested.kzu"), [("packageDescription.xml.bak", b"<broken"),
                                ("firmware/packageDescription.xml", DESCRIPTION), ("fw.bin", FIRMWARE)])
    write(join("backup-only.kzu"), [("packageDescription.xml.bak", DESCRIPTION), ("fw.bin", FIRMWARE)])
    write(join("traversal.kzu"), [("../packageDescription.xml", DESCRIPTION), ("../../fw.bin", FIRMWARE)])
    write(join("bomb.kzu"), [("packageDescription.xml", BOMB), ("fw.bin", FIRMWARE)])
    write(join("bad-crc.kzu"), good)
    patch(join("bad-crc.kzu"), "packageDescription.xml", crc=lambda value: value ^ 1)
    write(join("firmware-bad-crc.kzu"), good)
    patch(join("firmware-bad-crc.kzu"), "fw.bin", crc=lambda value: value ^ 0x80000000)
    write(join("size-too-large.kzu"), good)
    patch(join("size-too-large.kzu"), "packageDescription.xml", size=len(DESCRIPTION) + 100)
    write(join("size-too-small.kzu"), good)
    patch(join("size-too-small.kzu"), "packageDescription.xml", size=len(DESCRIPTION) - 100)
    write(join("declared-4gib.kzu"), good)
    patch(join("declared-4gib.kzu"), "fw.bin", size=0xFFFFFFFF)
    patch(join("declared-4gib.kzu"), "packageDescription.xml", size=0xFFFFFFFF)
    write(join("declared-100mib.kzu"), good)
    patch(join("declared-100mib.kzu"), "fw.bin", size=100 << 20)
    write(join("description-20mib.kzu"), good)
    patch(join("description-20mib.kzu"), "packageDescription.xml", size=20 << 20)
    write(join("cut-central-directory.kzu"), good)
    cut_central_directory(join("cut-central-directory.kzu"))
    data = open(join("good.kzu"), "rb").read()
    open(join("truncated.kzu"), "wb").write(data[:len(data) // 2])
    open(join("empty.kzu"), "wb").close()
    open(join("not-a-zip.kzu"), "wb").write(DESCRIPTION)

    # Info-ZIP: a folder tree, recursed, with its folder entries; a symbolic link stored as a link (-y).
    tree = join("zip-tree")
    os.makedirs(os.path.join(tree, "firmware"), exist_ok=True)
    for name, data in good:
        open(os.path.join(tree, "firmware" if name == "fw.bin" else "", name), "wb").write(data)
    subprocess.run(["zip", "-q", "-r", os.path.abspath(join("info-zip.kzu")), "."], cwd=tree, check=True)
    links = join("zip-links")
    os.makedirs(links, exist_ok=True)
    if not os.path.lexists(os.path.join(links, "packageDescription.xml")):
        os.symlink("../../../etc/passwd", os.path.join(links, "packageDescription.xml"))
    open(os.path.join(links, "fw.bin"), "wb").write(FIRMWARE)
    subprocess.run(["zip", "-q", "-y", os.path.abspath(join("symlink.kzu")), "packageDescription.xml",
                    "fw.bin"], cwd=links, check=True)
    one = join("zip-one")
    os.makedirs(one, exist_ok=True)
    open(os.path.join(one, "packageDescription.xml"), "wb").write(DESCRIPTION)
    subprocess.run(["zip", "-q", os.path.abspath(join("info-zip-one-entry.kzu")), "packageDescription.xml"],
                   cwd=one, check=True)
    open(join("packageDescription.xml"), "wb").write(DESCRIPTION)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Writes a tiny 32-bit Windows program (one section holding a `ret`) for sign_release.sh's
trial signing: osslsigncode signs it with the release's key and timestamp server before
anything is built, so that a key or a server it cannot use stops the release at once. The
real PE files come only from the build.

  trial_pe.py FILE
"""
import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
DATA_DIRECTORIES = 16


def trial_pe():
    """The bytes of the program: DOS header, PE header, one .text section."""
    dos = b"MZ" + bytes(58) + struct.pack("<I", 64)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)  # i386, executable
    optional = struct.pack(
        "<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
        0x10B, 0, 0,                             # PE32
        FILE_ALIGNMENT, 0, 0,                    # sizes of code and data
        SECTION_ALIGNMENT, SECTION_ALIGNMENT, SECTION_ALIGNMENT,  # entry, code, data
        0x400000, SECTION_ALIGNMENT, FILE_ALIGNMENT,
        4, 0, 0, 0, 4, 0,                        # system, image and subsystem versions
        0, 2 * SECTION_ALIGNMENT, FILE_ALIGNMENT, 0,  # image size, header size, checksum
        3, 0,                                    # console, no DLL characteristics
        0x100000, 0x1000, 0x100000, 0x1000,      # stack and heap
        0, DATA_DIRECTORIES) + bytes(8 * DATA_DIRECTORIES)
    section = struct.pack("<8sIIIIIIHHI", b".text", 1, SECTION_ALIGNMENT, FILE_ALIGNMENT,
                          FILE_ALIGNMENT, 0, 0, 0, 0, 0x60000020)  # code, execute, read
    headers = dos + b"PE\0\0" + coff + optional + section
    return headers.ljust(FILE_ALIGNMENT, b"\0") + b"\xc3".ljust(FILE_ALIGNMENT, b"\0")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: trial_pe.py FILE")
    with open(sys.argv[1], "wb") as handle:
        handle.write(trial_pe())
    return 0


if __name__ == "__main__":
    sys.exit(main())

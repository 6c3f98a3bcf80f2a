#!/usr/bin/env python3
# Clears the write flag of the program-header segment that holds exactly the
# section zrv_unscanned_data (cmake/unscanned_data.ld): LeakSanitizer scans
# only segments marked writable for pointers into the heap, and that one
# holds addresses fixed at link time, never heap blocks. It is many
# megabytes in a test program, so every leak check spent most of its time
# there. The program makes the pages writable again at start
# (tests/support/unscanned_data.cpp).
import struct
import sys

PT_LOAD, PF_W = 1, 2
SECTION = b"zrv_unscanned_data"

path = sys.argv[1]
with open(path, "rb") as f:
    b = bytearray(f.read())
if b[:4] != b"\x7fELF" or b[4] != 2 or b[5] != 1:
    sys.exit(f"{path}: not a little-endian 64-bit ELF file")
phoff, shoff = struct.unpack_from("<QQ", b, 0x20)
phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", b, 0x36)


def section(i):
    return struct.unpack_from("<IIQQQQIIQQ", b, shoff + i * shentsize)


names = section(shstrndx)[4]
found = None
for i in range(shnum):
    s = section(i)
    start = names + s[0]
    if b[start:b.index(b"\0", start)] == SECTION:
        found = (s[3], s[5])
if found is None:
    sys.exit(f"{path}: no section {SECTION.decode()}")
if found[1] == 0:
    sys.exit(0)
# The loader writes the targets of dynamic relocations before the program
# runs: a program with any in the segment keeps it writable.
SHT_RELA, SHF_ALLOC = 4, 2
for i in range(shnum):
    s = section(i)
    if s[1] != SHT_RELA or not s[2] & SHF_ALLOC:
        continue
    for at in range(s[4], s[4] + s[5], 24):
        (offset,) = struct.unpack_from("<Q", b, at)
        if found[0] <= offset < found[0] + found[1]:
            print(f"{path}: a dynamic relocation in {SECTION.decode()}; left writable")
            sys.exit(0)
for i in range(phnum):
    at = phoff + i * phentsize
    p_type, p_flags, _, p_vaddr, _, _, p_memsz, _ = struct.unpack_from("<IIQQQQQQ", b, at)
    if p_type == PT_LOAD and (p_vaddr, p_memsz) == found:
        struct.pack_into("<I", b, at + 4, p_flags & ~PF_W)
        with open(path, "r+b") as f:
            f.write(b)
        sys.exit(0)
sys.exit(f"{path}: {SECTION.decode()} is not a segment of its own")

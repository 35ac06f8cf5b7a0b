#!/usr/bin/env python3
"""gen_lzh.py - a large LZH archive for lzh_bench.sh, made of members real writers compressed.

    bench/gen_lzh.py ORIG_TARBALL OUTPUT SIZE_MB

No LZH writer is packaged for Debian (lhasa's `lha` only reads), so the compressed data is
taken from lhasa's own suite, in its source tarball: the first member of lha213/lh5_long.lzh
(LHA 2.13 for DOS, -lh5-), lha_unix114i/lh6_long.lzh and lh7_long.lzh (LHa for UNIX 1.14i,
-lh6-, -lh7-), each about 80 KB packed. They are written again and again, in turn, under
level 2 headers of our own with Unix names (`dNN/fNNNNN.<method>`, 100 files a folder),
until the archive holds SIZE_MB of packed data; the end mark closes it."""
import os
import struct
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archivers",
                                "tests"))
from lhasa_suite import crc16  # noqa: E402

SOURCES = ["lha213/lh5_long.lzh", "lha_unix114i/lh6_long.lzh", "lha_unix114i/lh7_long.lzh"]


def first_member(archive):
    """(method, packed data, original size, CRC) of a level 1 archive's first member."""
    header_len, level = archive[0], archive[20]
    assert level == 1, "level %d" % level
    method = archive[2:7]
    packed_and_ext, original = struct.unpack_from("<II", archive, 7)
    name_len = archive[21]
    crc = struct.unpack_from("<H", archive, 22 + name_len)[0]
    # Extended headers follow the base header; the last base field is the first one's size,
    # and the packed size counts them too.
    at = 2 + header_len
    ext_size = struct.unpack_from("<H", archive, at - 2)[0]
    ext_total = 0
    while ext_size:
        ext_total += ext_size
        at += ext_size
        ext_size = struct.unpack_from("<H", archive, at - 2)[0]
    packed = packed_and_ext - ext_total
    return method, archive[at:at + packed], original, crc


def extended(ext_type, payload):
    return struct.pack("<H", 3 + len(payload)) + bytes([ext_type]) + payload


def level2(method, data, original, crc, folder, name):
    """A level 2 header with its common header: the CRC-16 of the whole header, taken with
    that field 0 (libarchive insists on it)."""
    ext = (extended(0x00, b"\0\0") + extended(0x01, name.encode()) +
           extended(0x02, folder.encode() + b"\xff") + b"\0\0")
    fields = method + struct.pack("<IIIBB", len(data), original, 1262347200, 0x20, 2)
    fields += struct.pack("<H", crc) + b"U"
    header = bytearray(struct.pack("<H", 2 + len(fields) + len(ext)) + fields + ext)
    common = 2 + len(fields) + 3  # the CRC field of the common header
    header[common:common + 2] = struct.pack("<H", crc16(header))
    return bytes(header) + data


def main():
    tarball, output, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
    members = []
    with tarfile.open(tarball) as tar:
        for source in SOURCES:
            data = tar.extractfile("lhasa-0.4.0/test/archives/" + source).read()
            members.append(first_member(data))
    written, index = 0, 0
    with open(output, "wb") as out:
        while written < size_mb << 20:
            method, data, original, crc = members[index % len(members)]
            name = "f%05d.%s" % (index, method.decode().strip("-"))
            out.write(level2(method, data, original, crc, "d%02d" % (index // 100), name))
            written += len(data)
            index += 1
        out.write(b"\0")
    print("%s: %d members, %d MB packed" % (output, index, written >> 20))


if __name__ == "__main__":
    main()

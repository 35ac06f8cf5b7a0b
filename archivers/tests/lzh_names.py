#!/usr/bin/env python3
"""Shift-JIS names whose second byte is 0x5C (表 95 5C, ソ 83 5C, 能 94 5C, 十 8F 5C, 予 97 5C,
貼 93 5C) in every LZH header level and under several OS ids, in folders and in files, through
unlha32: each archive is written here, byte for byte, and the tree on disk must hold exactly
the expected UTF-8 names and contents (walked with lstat).

    lzh_names.py DRIVER LIBRARY_DIR WORK [wine]

DRIVER and `wine` as for lhasa_suite.py. Exits 0 when every archive comes out as expected."""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lhasa_suite import crc16, extract_all, tree  # noqa: E402

SJIS = lambda text: text.encode("cp932")  # noqa: E731
DOS_TIME = (12 << 11) | ((2010 - 1980) << 25) | (1 << 21) | (1 << 16)
UNIX_TIME = 1262347200

# Members: (folders, file name or None for a folder, data). Folders are joined by the header
# level's own separator: '\' in a level 0 or 1 name, 0xFF in a path header.
MEMBERS = [
    (["表"], None, b""),
    (["表"], "ソ能.txt", b"in a folder\n"),
    (["十予", "能"], "貼.txt", b"two folders deep\n"),
    ([], "表十.txt", b"at the top\n"),
]
EXPECTED = {
    "表": None,
    "表/ソ能.txt": b"in a folder\n",
    "十予": None,
    "十予/能": None,
    "十予/能/貼.txt": b"two folders deep\n",
    "表十.txt": b"at the top\n",
}


def level0(folders, name, data, os_id=None):
    """A level 0 header (no OS id): the whole name, '\\' between folders, a folder's ending in
    one; a nameless folder entry has an empty name."""
    del os_id
    parts = [SJIS(f) for f in folders] + ([SJIS(name)] if name else [])
    full = b"\\".join(parts) + (b"" if name or not parts else b"\\")
    method = b"-lh0-" if name else b"-lhd-"
    body = (method + struct.pack("<IIIBBB", len(data), len(data), DOS_TIME, 0x20, 0, len(full)) +
            full + struct.pack("<H", crc16(data)))
    return bytes([len(body), sum(body) & 0xFF]) + body + data


def extended(ext_type, payload, size_field):
    """One extended header: its size (its own field included), type and data."""
    return struct.pack("<H" if size_field == 2 else "<I", size_field + 1 + len(payload)) + \
        bytes([ext_type]) + payload


def path_header(folders, size_field):
    if not folders:
        return b""
    return extended(0x02, b"".join(SJIS(f) + b"\xFF" for f in folders), size_field)


def level1(folders, name, data, os_id):
    """A level 1 header: the file name in the base header, folders in a path header."""
    method = b"-lh0-" if name else b"-lhd-"
    base_name = SJIS(name) if name else b""
    ext = path_header(folders, 2)
    # The base header's last field is the size of the first extended header.
    ext_tail = ext[2:] + b"\x00\x00" if ext else b""
    first = ext[:2] if ext else b"\x00\x00"
    body = (method + struct.pack("<IIIBBB", len(data) + len(ext_tail), len(data), DOS_TIME, 0x20,
                                 1, len(base_name)) +
            base_name + struct.pack("<H", crc16(data)) + os_id + first)
    return bytes([len(body), sum(body) & 0xFF]) + body + ext_tail + data


def level23(level, folders, name, data, os_id):
    """A level 2 or 3 header: file name and path in extended headers."""
    size_field = 2 if level == 2 else 4
    method = b"-lh0-" if name else b"-lhd-"
    ext = (extended(0x01, SJIS(name), size_field) if name else b"") + \
        path_header(folders, size_field) + bytes(size_field)
    fields = method + struct.pack("<IIIBB", len(data), len(data), UNIX_TIME, 0x20, level)
    fields += struct.pack("<H", crc16(data)) + os_id
    if level == 2:
        header = struct.pack("<H", 2 + len(fields) + len(ext)) + fields + ext
    else:
        header = struct.pack("<H", 4) + fields + struct.pack("<I", 2 + len(fields) + 4 + len(ext)) + ext
    return header + data


def level2_windows(folders, name, data, os_id):
    """A level 2 header as some Windows writers make it: the whole path, '\\' between folders,
    in the file-name header and no path header."""
    if name is None:
        return level23(2, folders, None, data, os_id)
    full = "\\".join(folders + [name])
    return level23(2, [], full, data, os_id)


WRITERS = {
    0: level0,
    1: level1,
    2: lambda *a: level23(2, *a),
    3: lambda *a: level23(3, *a),
    "2w": level2_windows,
}
# (header level, OS ids): level 0 has none. OS-9/68k's level 2 headers are 2 bytes longer
# than they say, so OS-9 stands in for it there.
CASES = [(0, [b"M"])] + [(level, [b"M", b"w", b"U", b"A", b"9", b"H", b"J"])
                        for level in (1, 2, 3)] + [("2w", [b"M", b"w"])]


def archive(level, os_id):
    writer = WRITERS[level]
    members = b"".join(writer(folders, name, data, os_id) for folders, name, data in MEMBERS)
    if level == 0:
        # Level 0 writers store some folder entries without a name: the destination itself.
        members += level0([], None, b"")
    return members + b"\x00"


def main():
    driver, library_dir, work = sys.argv[1:4]
    wine = len(sys.argv) > 4 and sys.argv[4] == "wine"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    archives = []
    for level, os_ids in CASES:
        for os_id in os_ids:
            name = "level%s_%s" % (level, os_id.decode())
            with open(os.path.join(work, name + ".lzh"), "wb") as f:
                f.write(archive(level, os_id))
            archives.append((name, os.path.join(work, name + ".lzh")))
    results = extract_all(driver, library_dir, archives, work, wine)
    if results is None:
        return 1
    expected = {path: ("folder", 0, None) if data is None else ("file", len(data), crc16(data))
                for path, data in EXPECTED.items()}
    problems = []
    for (name, _), result in zip(archives, results):
        if result.split(" ", 1)[0] != "0x0":
            problems.append("%s: %s" % (name, result))
        found = tree(os.path.join(work, name), fold=False)
        if found != expected:
            problems.append("%s: %s" % (name, sorted(found.items())))
    print("%d archives, %d problems" % (len(archives), len(problems)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the detection corpus: COUNT files (fixed seed) into DIR, and DIR/expected.tsv
with the format each one must be reported as.

    gen_detect_corpus.py DIR [COUNT] [SEED]

Most files are 100 bytes to 20 kB of random bytes with one signature planted where the
library probes it; some are 0-12 bytes long, cut from a signature. The expected format
comes from probing the file as the rules read it (one seek and read per probe), not
from what was planted: random bytes may form a signature by chance, and a file may hold
two.
"""
import os
import random
import sys

# (offset, from_end, length) reads, signature, format name: the library's probe table.
PROBES = [
    ([(766, 0, 2)], b"96", "CHROMAKEY"),
    ([(2, 0, 3)], b"-lh", "LZH"),
    ([(0, 0, 5)], b"PK", "ZIP"),
    ([(0, 0, 5)], b"MSCF", "CAB"),
    ([(0, 0, 3)], b"GCA", "GCA"),
    ([(0, 0, 3), (-5, 1, 3)], b"<<<---", "ISH"),
    ([(9, 0, 3)], b"ACE", "ACE"),
    ([(0, 0, 3)], b"Rar", "RAR"),
    ([(0, 0, 3)], b"yz0", "YZ1"),
    ([(0, 0, 3)], b"\x1f\x8b\x08", "TAR"),
]


def expected_format(data):
    """The rules as written: a refused seek (before the start) keeps the position, a
    read stops at the end, and each probe sees only what its own reads delivered."""
    for reads, signature, name in PROBES:
        got = b""
        position = 0
        for offset, from_end, length in reads:
            target = len(data) + offset if from_end else offset
            if target >= 0:
                position = target
            chunk = data[position:position + length]
            position += len(chunk)
            got += chunk + b"\0" * (length - len(chunk))
        if got.startswith(signature):
            return name
    return "NONE"


# Where each kind plants its signature: (offset from the start or, when negative, from
# the end, bytes). Chromakey needs at least 768 bytes.
PLANTS = {
    "CHROMAKEY": [(766, b"96")],
    "LZH": [(2, b"-lh5-")],
    "ZIP": [(0, b"PK\x03\x04")],
    "CAB": [(0, b"MSCF\0\0\0\0")],
    "GCA": [(0, b"GCA0")],
    "ISH": [(0, b"<<< ish"), (-5, b"---\r\n")],
    "ACE": [(7, b"**ACE**")],
    "RAR": [(0, b"Rar!\x1a\x07\x00")],
    "YZ1": [(0, b"yz01")],
    "TAR": [(0, b"\x1f\x8b\x08\x00")],
}
KINDS = ["NONE"] + list(PLANTS)


def plant(data, kind):
    for offset, signature in PLANTS.get(kind, []):
        start = len(data) + offset if offset < 0 else offset
        if 0 <= start and start + len(signature) <= len(data):
            data[start:start + len(signature)] = signature


def make_file(rng, index, count):
    if index % 33 == 0:  # about 3 %: short files, 0 to 12 bytes
        kind = KINDS[(index // 33) % len(KINDS)]
        size = rng.randint(0, 12)
        data = bytearray(rng.randbytes(size))
        # Cut from a planted signature in a longer file, so the edges get probed.
        if kind != "NONE" and size > 0:
            longer = bytearray(rng.randbytes(32))
            plant(longer, kind)
            if kind == "ISH" and size >= 8:
                longer[size - 5:size - 2] = b"---"
            data[:] = longer[:size]
        return data
    kind = KINDS[index % len(KINDS)]
    size = rng.randint(100, 20000)
    if kind == "CHROMAKEY":
        size = max(size, 768)
    data = bytearray(rng.randbytes(size))
    plant(data, kind)
    return data


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: gen_detect_corpus.py DIR [COUNT] [SEED]")
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20240606
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    lines = []
    for index in range(count):
        data = make_file(rng, index, count)
        name = "f%05d" % index
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        lines.append("%s\t%s\t%d\n" % (name, expected_format(bytes(data)), len(data)))
    with open(os.path.join(folder, "expected.tsv"), "w") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()

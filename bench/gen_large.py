#!/usr/bin/env python3
"""gen_large.py - the inputs of large_bench.sh, the same bytes for the same arguments.

    bench/gen_large.py text FOLDER MB    text-like files of 1 KiB to 256 KiB (about 3:1
                                         under deflate) in nested folders
    bench/gen_large.py mixed FOLDER MB   a ZIP's worth of mixed members: 55 % small and
                                         middle text files, 15 % large text files (24 MiB),
                                         30 % random bytes (stored) of 64 KiB to 4 MiB"""
import os
import random
import sys


def words_base(rng):
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(4000)]
    return " ".join(rng.choice(words) for _ in range(400000)).encode()


def write(root, index, data, kind):
    folder = os.path.join(root, "d%02d" % (index % 37), "s%02d" % (index % 11))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.%s" % (index, kind)), "wb") as f:
        f.write(data)


def text(rng, base, size, index):
    out = bytearray(b"%d\n" % index)
    while len(out) < size:
        start = rng.randrange(len(base) - 65536)
        out += base[start:start + min(size - len(out), rng.randint(4096, 65536))]
    return bytes(out)


def main():
    kind, root, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = random.Random(1)
    base = words_base(rng)
    total, index = size_mb << 20, 0
    if kind == "text":
        plan = [("txt", total, 1024, 256 << 10)]
    else:
        plan = [("txt", total * 55 // 100, 1024, 1 << 20), ("big", total * 15 // 100, 24 << 20, 24 << 20),
                ("bin", total * 30 // 100, 64 << 10, 4 << 20)]
    for suffix, budget, low, high in plan:
        while budget > 0:
            size = min(budget, rng.randint(low, high))
            data = rng.randbytes(size) if suffix == "bin" else text(rng, base, size, index)
            write(root, index, data, suffix)
            budget -= size
            index += 1
    print("%d files" % index, file=sys.stderr)


if __name__ == "__main__":
    main()

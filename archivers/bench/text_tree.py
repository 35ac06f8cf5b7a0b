#!/usr/bin/env python3
"""Text-like files of 1 KiB to 256 KiB (about 3:1 under deflate), SIZE_MB in all, below ROOT:
in 37 folders, or with --nested in 11 subfolders of each. The same seed gives the same tree.

    archivers/bench/text_tree.py ROOT SIZE_MB [--nested]"""
import os
import random
import sys

root, size_mb = sys.argv[1], int(sys.argv[2])
nested = "--nested" in sys.argv[3:]
rng = random.Random(1)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
base = " ".join(rng.choice(words) for _ in range(400000)).encode()
total, index = size_mb << 20, 0
while total > 0:
    size = min(total, rng.randint(1024, 256 * 1024))
    folder = os.path.join(root, "d%02d" % (index % 37))
    if nested:
        folder = os.path.join(folder, "s%02d" % (index % 11))
    os.makedirs(folder, exist_ok=True)
    start = rng.randrange(len(base) - size)
    with open(os.path.join(folder, "f%05d.txt" % index), "wb") as f:
        f.write(b"%d\n" % index + base[start:start + size])
    total -= size
    index += 1
print("%d files" % index, file=sys.stderr)

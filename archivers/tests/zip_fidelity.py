#!/usr/bin/env python3
"""The ZIP archives of libarchive's own test suite (test/*.uu and unzip/test/*.uu in its
original tarball) extracted by unzip32 and compared tree for tree, on disk with lstat, with
what unzip and 7zz extract: names, kinds, contents, link targets. An archive passes when its
tree equals the tree of either peer. The exceptions are listed in EXCLUDED with the reason.

    zip_fidelity.py ORIG_TARBALL WORK native DRIVER UNZIP32
    zip_fidelity.py ORIG_TARBALL WORK win32 DLL_DRIVER.EXE UNZIP32.DLL

On win32 the library runs under Wine, and what Windows cannot make (symbolic links and what
lies below them) may be missing, and EXCLUDED_WIN32 lists Windows' own limits. Exits 0 when every archive passes, 1 with a report, 77 when
unzip or 7zz is missing."""
import binascii
import os
import shutil
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32", "tests"))
from fixture_trees import tree  # noqa: E402  (the same walk as the Win32 comparison's)

ZIP_ENDINGS = (".zip.uu", ".zipx.uu", ".jar.uu", ".xps.uu", "_zip_sfx.uu")

# Archives whose tree differs from both peers', and why.
EXCLUDED = {
    "test_read_format_zip.zip": "file2 fails its CRC on purpose: unzip32 removes a member that "
                                "fails its check (the peers keep it and report the error)",
    "test_read_format_zip_7075_utf8_paths.zip": "unzip32 takes the name from the Unicode path "
                                                "field (0x7075); the peers write the raw bytes",
    "test_read_format_zip_7z_lzma.zip": "unzip lacks LZMA; 7zz writes the symbolic link as an "
                                        "empty file and reports an error",
}
# On Windows alone, and why.
EXCLUDED_WIN32 = {
    "test_read_format_zip_filename_utf8_ru.zip": "ПРИВЕТ and привет differ only in case: one "
                                                 "name on Windows",
}
# Names without the UTF-8 flag: the peers (C locale) write their raw bytes, unzip32 reads them
# as UTF-8, CP932 or CP437 (archivers/README.md, Names). Compared without the names.
OTHER_CHARSET = {
    "test_read_format_zip_filename_cp866.zip", "test_read_format_zip_filename_cp932.zip",
    "test_read_format_zip_filename_koi8r.zip", "test_read_format_zip_filename_utf8_ru2.zip",
}


def uudecode(text):
    out, started = bytearray(), False
    for line in text.splitlines():
        if line.startswith(b"begin "):
            started = True
            continue
        if not started or not line.strip():
            continue
        if line.strip() == b"end":
            break
        length = (line[0] - 32) & 63
        out += binascii.a2b_uu(line[:1 + (length + 2) // 3 * 4])
    return bytes(out)


def archives(tarball, folder):
    os.makedirs(folder, exist_ok=True)
    names = []
    with tarfile.open(tarball) as tar:
        for member in tar:
            parts = member.name.split("/")
            if (len(parts) == 4 and parts[1] in ("libarchive", "unzip") and parts[2] == "test"
                    and member.name.endswith(ZIP_ENDINGS)):
                name = parts[3][:-3]
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(uudecode(tar.extractfile(member).read()))
                names.append(name)
    return sorted(names)


def windows_cannot_make(peer):
    links = [p for p, (kind, _) in peer.items() if kind == "link"]
    return {p for p in peer if any(p == l or p.startswith(l + os.sep) for l in links)}


def same(ours, peer, target, names_differ):
    if target == "win32":
        peer = {p: v for p, v in peer.items() if p not in windows_cannot_make(peer)}
    if names_differ:
        return sorted(ours.values()) == sorted(peer.values())
    return ours == peer


def run(command, wine=False):
    subprocess.run((["wine"] if wine else []) + command, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def main():
    tarball, work, target, driver, library = sys.argv[1:6]
    if shutil.which("unzip") is None or shutil.which("7zz") is None:
        print("unzip or 7zz is missing: skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "archives")
    names = archives(tarball, folder)
    problems, passed = [], 0
    excluded = dict(EXCLUDED, **(EXCLUDED_WIN32 if target == "win32" else {}))
    for name in names:
        archive = os.path.join(folder, name)
        out = {tool: os.path.join(work, tool, name) for tool in ("ours", "unzip", "7zz")}
        for tool in ("unzip", "7zz"):
            os.makedirs(out[tool])
        if target == "win32":
            to_windows = lambda path: "Z:" + path.replace("/", "\\")
            run([driver, to_windows(library), "UnZip",
                 '-x  "%s" "%s"' % (to_windows(archive), to_windows(out["ours"]))], wine=True)
        else:
            run([driver, library, "UnZip", '-x  "%s" "%s"' % (archive, out["ours"])])
        run(["unzip", "-qq", "-o", "-P", "wrong", archive, "-d", out["unzip"]])
        run(["7zz", "x", "-y", "-pwrong", "-o" + out["7zz"], archive])
        ours = tree(out["ours"])
        agrees = [tool for tool in ("unzip", "7zz")
                  if same(ours, tree(out[tool]), target, name in OTHER_CHARSET)]
        if agrees:
            passed += 1
        elif name in excluded:
            print("%s: excluded (%s)" % (name, excluded[name]))
        else:
            problems.append("%s: differs from unzip and 7zz; unzip32 wrote %s" % (
                name, sorted(ours)))
    print("%d ZIP archives: %d as unzip or 7zz extract them, %d excluded, %d differ" % (
        len(names), passed, len(names) - passed - len(problems), len(problems)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

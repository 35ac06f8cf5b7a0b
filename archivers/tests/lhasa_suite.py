#!/usr/bin/env python3
"""The LZH suite that comes with lhasa's sources (test/archives, 17 writers) through unlha32,
compared with the suite's own expectations: each archive's listing (test/output/*-v.txt) gives
every member's name, size and CRC-16, and the tree on disk must hold exactly those (walked with
lstat, every file's CRC computed here).

    lhasa_suite.py DRIVER LIBRARY_DIR SUITE WORK [wine]

DRIVER calls one library's entry point per command line given to it, as arclib does (the Linux
bench driver, or dll_driver.exe run under Wine when `wine` is given), in as few driver
processes as the command line allows. In scope: every archive that has a listing;
EXPECTED_RESULTS says which must fail and why, NOT_COMPARED which trees cannot be held
against their listing.
Exits 0 when every archive comes out as expected, 1 with a report otherwise."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32", "tests"))
from fixture_trees import windows_cannot_keep  # noqa: E402

# Archives whose result is not 0: the result, why, and whether the tree is still compared.
EXPECTED_RESULTS = {
    "regression/truncated.lzh": ("0x8002", "cut short inside its only member's data", False),
    # Hand-made by lhasa's authors without the 0 that ends an LZH file: a cut between members
    # looks the same, so the end is reported missing once every member is extracted.
    "generated/lzs/lzs.lzs": ("0x8002", "no end mark", True),
    "generated/lzs/long.lzs": ("0x8002", "no end mark", True),
    # An absolute link target is refused (the rest is extracted).
    "lha_unix114i/h1_symlink3.lzh": ("0x8006", "a link to /absolute/path", True),
    "lha_unix114i/h2_symlink3.lzh": ("0x8006", "a link to /absolute/path", True),
}
# Archives extracted but not held against their listing, and why.
NOT_COMPARED = {
    "regression/badterm.lzh": "the listing masks the control characters of its name",
}
# Where the listing's size and CRC are those of the stored stream, not of the file: MacLHA
# puts a MacBinary header before a file's data, which extraction strips.
STREAM_CHECKED = ("maclha_224/",)
# lhasa lists an MS-DOS name in capitals in lower case; names are compared without case.
# A row: permissions or OS, [uid/gid], packed, size, ratio, method, CRC, a 12-character stamp
# (blank for some writers), name.
ROW = re.compile(r"^(\S+)\s.*?(\d+)\s+(\d+)\s+\S+\s+(-[a-z0-9]{3}-)\s+([0-9a-f]{4}) .{12} (.*)$")


def crc16_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC16_TABLE = crc16_table()


def crc16(data):
    """LZH's CRC-16 (reflected polynomial 0xA001, starting at 0)."""
    crc = 0
    for byte in data:
        crc = (crc >> 8) ^ CRC16_TABLE[(crc ^ byte) & 0xFF]
    return crc


def listing(path):
    """{folded name: (kind, size, crc or link target)} of one -v.txt listing."""
    members = {}
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    rows = [i for i, line in enumerate(lines) if line.startswith("----------")]
    for line in lines[rows[0] + 1:rows[1]]:
        match = ROW.match(line)
        if match is None:
            raise ValueError("%s: cannot read %r" % (path, line))
        perms, _, size, method, crc, name = match.groups()
        name = name.lstrip("/")
        if perms.startswith("l") and " -> " in name:
            name, target = name.split(" -> ", 1)
            members[name.lower()] = ("link", 0, target)
        elif method == "-lhd-":
            # A nameless folder entry is the destination itself.
            if name.rstrip("/"):
                members[name.rstrip("/").lower()] = ("folder", 0, None)
        else:
            members[name.lower()] = ("file", int(size), int(crc, 16))
    return members


def tree(root, fold=True):
    """{relative path: (kind, size, crc or link target)}, links not followed; paths in lower
    case when `fold`."""
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            relative = relative.lower() if fold else relative
            if os.path.islink(path):
                entries[relative] = ("link", 0, os.readlink(path))
            elif os.path.isdir(path):
                entries[relative] = ("folder", 0, None)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
                entries[relative] = ("file", len(data), crc16(data))
            else:
                entries[relative] = ("other", 0, None)
        folders[:] = [f for f in folders if not os.path.islink(os.path.join(folder, f))]
    return entries


def unkept(path, wine):
    """Whether Windows refuses the member's name (see the README's table): not written there."""
    return wine and any(windows_cannot_keep(part) for part in path.split("/"))


def compare(name, listed, found, wine):
    problems = []
    listed = {p: m for p, m in listed.items() if not unkept(p, wine)}
    # Folders are made for the members inside them too.
    parents = {os.path.dirname(p) for p in listed}
    while "" in parents:
        parents.discard("")
    implied = set()
    for p in parents:
        while p:
            implied.add(p)
            p = os.path.dirname(p)
    for path, (kind, size, check) in listed.items():
        got = found.get(path)
        if kind == "link":
            absolute = check.startswith("/")
            if wine or absolute:
                # Not made: Windows makes no links under Wine; an absolute target is refused.
                if got is not None:
                    problems.append("%s: %s should not have been made" % (name, path))
            elif got != listed[path]:
                problems.append("%s: link %s is %s" % (name, path, got))
        elif kind == "folder":
            if got is None or got[0] != "folder":
                problems.append("%s: folder %s is %s" % (name, path, got))
        elif got is None or got[0] != "file":
            problems.append("%s: file %s is %s" % (name, path, got))
        elif not name.startswith(STREAM_CHECKED) and got[1:] != (size, check):
            problems.append("%s: %s has size %d, CRC %04x; listed %d, %04x" % (
                name, path, got[1], got[2], size, check))
    for path in sorted(set(found) - set(listed) - implied):
        problems.append("%s: %s was not listed" % (name, path))
    return problems


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


# A Windows command line holds at most 32,767 characters: the requests go to the driver in
# batches that stay well below that, whatever the length of the folders' paths.
COMMAND_LINE_BUDGET = 24000


def batches(lines):
    batch, size = [], 0
    for line in lines:
        if batch and size + len(line) + 3 > COMMAND_LINE_BUDGET:
            yield batch
            batch, size = [], 0
        batch.append(line)
        size += len(line) + 3
    if batch:
        yield batch


def extract_all(driver, library_dir, archives, work, wine):
    """Each archive through unlha32.dll into WORK/<its name>, in as few driver processes as the
    command line allows: the result line of each ("0x0 ..."), or None when the driver did not
    answer every request."""
    path = windows_path if wine else (lambda p: p)
    lines = ['e "%s" -x1m1 "%s"' % (path(a), path(os.path.join(work, n))) for n, a in archives]
    library = path(os.path.join(library_dir, "unlha32.dll"))
    results = []
    for batch in batches(lines):
        command = (["wine"] if wine else []) + [driver, library, "Unlha"] + batch
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=600)
        # One line per request, the result first (a message may hold a name's control
        # characters).
        answered = [line for line in done.stdout.decode(errors="replace").splitlines()
                    if re.match(r"0x[0-9a-f]+( |$)", line)]
        if len(answered) != len(batch):
            print("the driver answered %d of %d requests (exit %d)" % (
                len(answered), len(batch), done.returncode))
            return None
        results += answered
    return results


def main():
    driver, library_dir, suite, work = sys.argv[1:5]
    wine = len(sys.argv) > 5 and sys.argv[5] == "wine"
    outputs = os.path.join(suite, "output")
    names = sorted(os.path.relpath(os.path.join(folder, f), outputs)[:-len("-v.txt")]
                   for folder, _, files in os.walk(outputs) for f in files if f.endswith("-v.txt"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    results = extract_all(driver, library_dir,
                          [(n, os.path.join(suite, "archives", n)) for n in names], work, wine)
    if results is None:
        return 1
    problems = []
    for name, result in zip(names, results):
        code = result.split(" ", 1)[0]
        expected, _, compared = EXPECTED_RESULTS.get(name, ("0x0", "", True))
        # Windows makes no symbolic link, and refuses names it cannot keep: that member's
        # failure is the result there.
        listed = listing(os.path.join(outputs, name + "-v.txt"))
        links = wine and any(kind == "link" for kind, _, _ in listed.values())
        refused = any(unkept(p, True) for p in listed) if wine else False
        if code != expected and not (links and code == "0x8005") and not (
                refused and code == "0x8006"):
            problems.append("%s: result %s, expected %s" % (name, result, expected))
        if name in NOT_COMPARED or not compared:
            continue
        problems += compare(name, listed, tree(os.path.join(work, name)), wine)
    for name, (code, why, _) in sorted(EXPECTED_RESULTS.items()):
        print("%s: %s expected (%s)" % (name, code, why))
    for name, why in sorted(NOT_COMPARED.items()):
        print("%s: tree not compared (%s)" % (name, why))
    print("%d archives of lhasa's suite, %d problems" % (len(names), len(problems)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""interleave.py - wall time of several shell commands, run in turn, round after round.

    bench/interleave.py [--rounds N] [--warmup N] [--prepare CMD] [--json FILE] [--no-shell]
                        NAME=CMD...

Each round runs every command once, in the order given, after the prepare command (not
timed). Interleaving spreads a change in the machine's load over all commands alike, which
a run of one command after another does not. With --no-shell each command is split into words
(shlex) and run directly, its standard input and output on /dev/null: where a command takes a
few milliseconds, a shell started for each would be a third of what is timed. Prints, per command, the median, the fastest
and the slowest round, and each median as a ratio to the first command's, with the load
average before and after."""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def run(command, shell=True):
    if shell:
        subprocess.run(["bash", "-c", command], check=True, stdin=subprocess.DEVNULL)
    else:
        subprocess.run(shlex.split(command), check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--prepare", default="true")
    parser.add_argument("--json")
    parser.add_argument("--no-shell", action="store_true")
    parser.add_argument("commands", nargs="+", metavar="NAME=CMD")
    args = parser.parse_args()
    commands = [c.split("=", 1) for c in args.commands]
    times = {name: [] for name, _ in commands}
    load_before = os.getloadavg()
    for round_index in range(args.warmup + args.rounds):
        for name, command in commands:
            run(args.prepare)
            start = time.perf_counter()
            run(command, not args.no_shell)
            if round_index >= args.warmup:
                times[name].append(time.perf_counter() - start)
    load_after = os.getloadavg()
    print("# %d rounds (+%d warm-up), load %.2f %.2f %.2f before, %.2f %.2f %.2f after"
          % ((args.rounds, args.warmup) + load_before + load_after))
    first = statistics.median(times[commands[0][0]])
    for name, _ in commands:
        median = statistics.median(times[name])
        print("%-44s median %9.1f ms  (%8.1f .. %8.1f)  %6.2fx the first"
              % (name, median * 1e3, min(times[name]) * 1e3, max(times[name]) * 1e3,
                 median / first))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"load_before": load_before, "load_after": load_after,
                       "results": [{"name": n, "command": c, "times": times[n]}
                                   for n, c in commands]}, out, indent=1)


if __name__ == "__main__":
    sys.exit(main())

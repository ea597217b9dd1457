#!/usr/bin/env python3
"""The table of bench/bench-alsa-vm.sh: from the judge's figures of each run
(FOLDER/PLAYER-ROUND.txt), for each player, the median of every key's delay
over all runs with the fastest and slowest, the music lost in each stall
run by run, the breaks where the tone goes on after Stop and Play, how
often the card was let go, and the player's CPU time and memory, run by run.

  alsa_vm_table.py FOLDER
"""

import glob
import os
import re
import sys

KEYS = (("Stop", "Stop to silence"), ("Play", "Play after 1.5 s of rest"),
        ("volume step", "volume step"), ("Reset", "Reset to the song's silent start"))


def each(line):
    """The milliseconds after "each:", None where one was not found."""
    return [None if value == "-" else int(value)
            for value in line.split("each:", 1)[1].split()]


def spread(values):
    found = sorted(v for v in values if v is not None)
    if not found:
        return "none found"
    missing = len(values) - len(found)
    return "%d (%d–%d)%s" % (found[len(found) // 2], found[0], found[-1],
                             ", %d not heard" % missing if missing else "")


def read_run(path):
    run = {"keys": {}, "stalls": {}, "joins": [], "let_go": None, "usage": ("-", "-", "-")}
    with open(path, errors="replace") as text:
        for line in text:
            for name, start in KEYS:
                if line.startswith(start):
                    run["keys"][name] = each(line)
            stall = re.match(r"the player stopped for (\d+) ms: .*?(\d+) ms lost", line)
            if stall:
                run["stalls"][int(stall.group(1))] = int(stall.group(2))
            if line.startswith("breaks where the tone"):
                run["joins"] = line.split(":", 1)[1].split()
            usage = re.match(r"the player's CPU time: (\S+) %.* playing, (\S+) %.* waiting; "
                             r"(\S+) MB", line)
            if usage:
                run["usage"] = usage.groups()
            if line.startswith("seven seconds after the last Stop"):
                # (through a server: the player's stream corked)
                run["let_go"] = "let go" in line or "stream rests" in line
    return run


def main():
    runs = {}
    for path in sorted(glob.glob(os.path.join(sys.argv[1], "*-*.txt"))):
        player = os.path.basename(path).rsplit("-", 1)[0]
        runs.setdefault(player, []).append(read_run(path))
    stalls = sorted({ms for found in runs.values() for run in found for ms in run["stalls"]})
    print("| player | runs | %s | %s | breaks where the tone goes on after Stop, Play "
          "| card let go (through a server: stream corked) while waiting | CPU while playing, %% | CPU while waiting, %% "
          "| resident while playing, MB |"
          % (" | ".join("%s, ms" % name for name, _ in KEYS),
             " | ".join("lost in a %d ms stall, ms" % ms for ms in stalls)))
    print("|---" * (7 + len(KEYS) + len(stalls)) + "|")
    for player, found in runs.items():
        keys = [spread([v for run in found for v in run["keys"].get(name, [])])
                for name, _ in KEYS]
        lost = [" ".join(str(run["stalls"].get(ms, "-")) for run in found) for ms in stalls]
        joins = " / ".join(" ".join(run["joins"]) for run in found)
        let_go = "%d of %d" % (sum(1 for run in found if run["let_go"]), len(found))
        usage = [" ".join(run["usage"][n] for run in found) for n in range(3)]
        print("| %s | %d | %s | %s | %s | %s | %s |"
              % (player, len(found), " | ".join(keys), " | ".join(lost), joins, let_go,
                 " | ".join(usage)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

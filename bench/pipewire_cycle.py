#!/usr/bin/env python3
"""What a shorter cycle of PipeWire's graph costs the server while songdeck
plays: the graph held at each quantum in turn (pw-metadata's
clock.force-quantum) while songdeck plays the 997 Hz tone in tmux through
the private PipeWire null sink, and over each window the CPU seconds and
the wake-ups (context switches, voluntary and not, of every thread) of the
server's processes (pipewire, wireplumber, pipewire-pulse) and of the
player. The quanta run in ABBA order, round by round, each round a new
player; each figure is the median over the rounds, with the least and the
most.

Usage: pipewire_cycle.py SONGDECK [--window=SECONDS] [--rounds=N]
                         [--quanta=1024,512,256]"""

import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from harness import RATE, PipeWireServer, write_tone  # noqa: E402
from process_bench import Player, cpu_seconds  # noqa: E402

SETTLE = 2.0  # after a new quantum, before the window opens


def wake_ups(pid):
    """Context switches of every thread of `pid` so far."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def totals(pids):
    return sum(cpu_seconds(p) for p in pids), sum(wake_ups(p) for p in pids)


def spread(values, form):
    return (form + " (" + form + "–" + form + ")") % (statistics.median(values), min(values),
                                                     max(values))


def one_round(server, songdeck, songs, quanta, seconds):
    """Each quantum's window, songdeck playing throughout."""
    player = Player(server, songdeck, songs, None)
    found = {}
    try:
        player.term.keys("Tab", "Tab", "Enter")  # Play
        for quantum in quanta:
            server.force_quantum(quantum)
            time.sleep(SETTLE)
            server_start, player_start = totals(server.pids()), totals([player.pid])
            time.sleep(seconds)
            server_end, player_end = totals(server.pids()), totals([player.pid])
            found[quantum] = (server_end[0] - server_start[0],
                              (server_end[1] - server_start[1]) / seconds,
                              player_end[0] - player_start[0],
                              (player_end[1] - player_start[1]) / seconds)
    finally:
        server.force_quantum(0)
        player.close()
    return found


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--"))
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    songdeck = os.path.abspath(args[0])
    seconds = float(options.get("window", "10"))
    rounds = int(options.get("rounds", "4"))
    quanta = [int(q) for q in options.get("quanta", "1024,512,256").split(",")]
    commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    print("bench/pipewire_cycle.py, %s, commit %s, %d cores" % (
        datetime.date.today().isoformat(), commit, os.cpu_count()))
    songs = tempfile.mkdtemp(prefix="songdeck-bench-tone-")
    found = {q: [] for q in quanta}
    server = PipeWireServer()
    try:
        write_tone(os.path.join(songs, "tone.wav"), 997,
                   seconds=len(quanta) * (seconds + SETTLE) + 20)
        for round_ in range(rounds):
            order = quanta if round_ % 2 == 0 else list(reversed(quanta))
            for quantum, figures in one_round(server, songdeck, songs, order, seconds).items():
                found[quantum].append(figures)
    finally:
        server.close()
        shutil.rmtree(songs, ignore_errors=True)
    print("\nsongdeck playing through PipeWire's null sink, the graph held at each quantum; "
          "%.0f s windows, %d rounds in ABBA order, median (least–most)" % (seconds, rounds))
    print("| quantum, frames (ms a cycle) | server CPU, s per %.0f s | server wake-ups a second "
          "| songdeck CPU, s per %.0f s | songdeck wake-ups a second |" % (seconds, seconds))
    print("|---|---|---|---|---|")
    for quantum in quanta:
        columns = list(zip(*found[quantum]))
        print("| %d (%.1f) | %s | %s | %s | %s |" % (
            quantum, quantum * 1000 / RATE, spread(columns[0], "%.3f"),
            spread(columns[1], "%.0f"), spread(columns[2], "%.3f"),
            spread(columns[3], "%.0f")), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

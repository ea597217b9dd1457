#!/usr/bin/env python3
"""What songdeck's process costs while it waits and while it plays, beside
the floor under it and beside cmus: the CPU seconds each process takes over
a window, in tmux, through a private sound server's null sink.

- FTXUI's floor: bench/ftxui_floor, a bare FTXUI 5.0 program with the
  panel's seven components and nothing else;
- songdeck waiting before any Play, waiting after Play and Stop, and
  playing the 997 Hz tone; waiting with no sound server at all (nothing
  answers at PULSE_SERVER and ALSA has no devices), while it tries again;
- cmus waiting and playing the same tone, where cmus is installed.

Every case runs once a round, the order reversed every other round (ABBA),
so that a drift of the machine weighs on all alike; each figure is the
median over the rounds, with the least and the most.

Usage: waiting_bench.py SONGDECK FTXUI_FLOOR [--window=SECONDS] [--rounds=N]
                        [--servers=pulseaudio,pipewire]"""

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
from harness import PipeWireServer, SoundServer, Terminal, pipewire_available, write_tone  # noqa: E402
from process_bench import Cmus, cpu_seconds  # noqa: E402


SETTLE = 2.0  # after start-up and after a key, before the window opens


def cpu_over(pid, seconds):
    start = cpu_seconds(pid)
    time.sleep(seconds)
    return cpu_seconds(pid) - start


def in_terminal(program, songs, env, keys, seconds, ready):
    """CPU seconds of `program` in tmux, in a folder whose songs/ is `songs`,
    after `keys`; `ready` is a word the screen shows once it is drawn."""
    folder = tempfile.mkdtemp(prefix="songdeck-bench-wait-")
    os.symlink(songs, os.path.join(folder, "songs"))
    term = Terminal(folder, env, width=100, height=40, player=program)
    try:
        term.wait_for(lambda lines: any(ready in line for line in lines), timeout=30,
                      what=ready)
        pid = term.player_pid()
        if keys:
            term.keys(*keys)
        time.sleep(SETTLE)
        return cpu_over(pid, seconds)
    finally:
        term.keys("C-c")
        try:
            term.exit_status(timeout=10)
        finally:
            term.close()
            shutil.rmtree(folder, ignore_errors=True)


def cmus_over(server, song, play, seconds):
    with Cmus(server) as cmus:
        if play:
            cmus.remote("player-play " + song)
        time.sleep(SETTLE)
        cpu = cpu_over(cmus.pid(), seconds)
        cmus.remote("quit", check=False)
        return cpu


def spread(values):
    return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))


def measure(server, songdeck, floor, songs, seconds, rounds):
    song = os.path.join(songs, os.listdir(songs)[0])
    no_server = dict(server.env, PULSE_SERVER="unix:%s/nobody-here" % server.dir)
    play = ("Tab", "Tab", "Enter")
    cases = [
        ("FTXUI 5.0 floor (bench/ftxui_floor)",
         lambda: in_terminal(floor, songs, server.env, (), seconds, "Volume:")),
        ("songdeck waiting, before any Play",
         lambda: in_terminal(songdeck, songs, server.env, (), seconds, "Volume:")),
        ("songdeck waiting, after Play and Stop",
         lambda: in_terminal(songdeck, songs, server.env, play + ("Tab", "Enter"), seconds,
                             "Volume:")),
        ("songdeck waiting, no sound server",
         lambda: in_terminal(songdeck, songs, no_server, (), seconds, "Volume:")),
        ("FTXUI 5.0 floor, no sound server",
         lambda: in_terminal(floor, songs, no_server, (), seconds, "Volume:")),
        ("songdeck playing",
         lambda: in_terminal(songdeck, songs, server.env, play, seconds, "Volume:")),
    ]
    if shutil.which("cmus"):
        cases += [("cmus waiting", lambda: cmus_over(server, song, False, seconds)),
                  ("cmus playing", lambda: cmus_over(server, song, True, seconds))]
    found = {name: [] for name, _ in cases}
    for round_ in range(rounds):
        for name, run in cases if round_ % 2 == 0 else reversed(cases):
            found[name].append(run())
    print("\n%s null sink: the process's CPU seconds over %.0f s, %d rounds in ABBA order, "
          "median (least-most)" % (server.name, seconds, rounds))
    print("| case | CPU s per %.0f s |" % seconds)
    print("|---|---|")
    for name, _ in cases:
        print("| %s | %s |" % (name, spread(found[name])), flush=True)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--"))
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    songdeck, floor = (os.path.abspath(a) for a in args)
    seconds = float(options.get("window", "10"))
    rounds = int(options.get("rounds", "4"))
    servers = options.get("servers", "pulseaudio,pipewire" if pipewire_available()
                          else "pulseaudio").split(",")
    commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    print("bench/waiting_bench.py, %s, commit %s, %d cores" % (
        datetime.date.today().isoformat(), commit, os.cpu_count()))
    songs = tempfile.mkdtemp(prefix="songdeck-bench-tone-")
    try:
        write_tone(os.path.join(songs, "tone.wav"), 997, seconds=60.0)
        for name in servers:
            server = PipeWireServer() if name == "pipewire" else SoundServer(shared_memory=True)
            try:
                measure(server, songdeck, floor, songs, seconds, rounds)
            finally:
                server.close()
    finally:
        shutil.rmtree(songs, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What the sound output costs and survives: songdeck builds and cmus, each
playing a 997 Hz tone into a private null sink of PulseAudio (with
module-suspend-on-idle, as desktops have it) and of PipeWire, recorded at
the sink's monitor.

- Stalls: the whole player stopped (SIGSTOP) for 100, 200, 300 and 500 ms
  while the tone plays, then let go on (SIGCONT); the music lost at the
  sink in the 2.5 s from the stop, in ms (bench/tone_breaks.py).
- Playing: the sound server's CPU over 10 s while the tone plays.
- Waiting: after Stop (cmus: `player-pause`) and 3 s to settle, the CPU of
  the sound server and of the player over 10 s, and the sink's state at the
  end (SUSPENDED, IDLE or RUNNING).

Every player is measured in each round, the order reversed every other
round. Usage: output_bench.py SONGDECK [options]
Options:
  --players=LIST   songdeck, cmus, or LABEL=PATH for another songdeck build
                   (default songdeck,cmus)
  --rounds=N       rounds (default 2)
  --servers=LIST   pulseaudio and/or pipewire (default both)
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from break_bench import bench_options, make_tone, parse_players  # noqa: E402
from harness import RATE, SINK  # noqa: E402
from process_bench import Cmus, Player, PulseAudio, window  # noqa: E402
from sound_servers import PipeWireServer, SinkClock  # noqa: E402
from tone_breaks import breaks  # noqa: E402

STALLS_MS = (100, 200, 300, 500)
AFTER_STALL = 2.5


def lost_in_stall(clock, pid, stall_ms):
    """ms of the tone lost at the sink around a stop of `stall_ms`."""
    time.sleep(1.5)
    with clock.lock:
        first = len(clock.samples)
    os.kill(pid, signal.SIGSTOP)
    time.sleep(stall_ms / 1000)
    os.kill(pid, signal.SIGCONT)
    time.sleep(AFTER_STALL)
    with clock.lock:
        samples = clock.samples[first:first + int(AFTER_STALL * RATE)].tolist()
    found = breaks(samples)
    return None if found is None else found[1]


def sink_state(server):
    for line in subprocess.run(["pactl", "list", "short", "sinks"], env=server.env,
                               capture_output=True, text=True).stdout.splitlines():
        fields = line.split("\t")
        if len(fields) > 4 and fields[1] == SINK:
            return fields[4]
    return "?"


def one_round(server, clock, pid, stop):
    found = {"stalls": [lost_in_stall(clock, pid, ms) for ms in STALLS_MS]}
    found["playing"] = window(pid, server.pids(), 10)[1]
    stop()
    time.sleep(3)
    own, server_cpu = window(pid, server.pids(), 10)
    found["waiting"] = (server_cpu, own, sink_state(server))
    return found


def songdeck_round(server, clock, binary, tone_folder):
    player = Player(server, binary, tone_folder, None)
    try:
        player.term.keys("Tab", "Tab", "Enter")  # Play
        return one_round(server, clock, player.pid,
                         lambda: player.term.keys("Tab", "Enter"))  # Stop
    finally:
        player.close()


def cmus_round(server, clock, tone):
    with Cmus(server, ["set softvol=false"]) as cmus:
        cmus.remote("player-play " + tone)
        found = one_round(server, clock, cmus.pid(), lambda: cmus.remote("player-pause"))
        cmus.remote("quit", check=False)
        return found


def text_ms(value):
    return "failed" if value is None else "%.0f" % value


def measure(server, players, rounds, tone):
    tone_folder = tempfile.mkdtemp(prefix="songdeck-bench-tone-")
    os.symlink(tone, os.path.join(tone_folder, os.path.basename(tone)))
    clock = SinkClock(server.env, latency_msec=200)
    found = {label: [] for label, _ in players}
    try:
        for round_ in range(rounds):
            for label, binary in players if round_ % 2 == 0 else players[::-1]:
                found[label].append(cmus_round(server, clock, tone) if binary is None
                                    else songdeck_round(server, clock, binary, tone_folder))
    finally:
        clock.close()
        shutil.rmtree(tone_folder, ignore_errors=True)
    for label, _ in players:
        runs = found[label]
        stalls = " / ".join(",".join(text_ms(run["stalls"][i]) for run in runs)
                            for i in range(len(STALLS_MS)))
        playing = [run["playing"] for run in runs]
        waiting = [run["waiting"] for run in runs]
        print("%-10s %-14s %-34s %-16s %-16s %-16s %s" % (
            server.name, label, stalls, spread(playing), spread([w[0] for w in waiting]),
            spread([w[1] for w in waiting]), ",".join(w[2] for w in waiting)), flush=True)


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def main():
    songdeck, options = bench_options(__doc__, rounds=2, servers=["pulseaudio", "pipewire"],
                                      players=["songdeck", "cmus"])
    rounds, servers = options["rounds"], options["servers"]
    players = parse_players(options["players"], songdeck)
    tone = make_tone(tempfile.mkdtemp(prefix="songdeck-output-bench-"))
    print("ms of music lost when the player is stopped for %s ms (one figure a round); "
          "CPU s per 10 s, median (least-most) of %d rounds in alternating order"
          % (" / ".join(map(str, STALLS_MS)), rounds))
    print("%-10s %-14s %-34s %-16s %-16s %-16s %s" % (
        "server", "player", "lost, per stall", "server, playing", "server, waiting",
        "player, waiting", "sink, waiting"))
    started = time.monotonic()
    for name in servers:
        if name == "pulseaudio":
            server = PulseAudio()
            server.pactl("load-module", "module-suspend-on-idle", "timeout=1")
        else:
            server = PipeWireServer()
        try:
            measure(server, players, rounds, tone)
        finally:
            server.close()
    shutil.rmtree(os.path.dirname(tone), ignore_errors=True)
    print("(%.0f s)" % (time.monotonic() - started))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What a volume step costs songdeck on PulseAudio, on a sink without flat
volumes (as Debian sets PulseAudio up) and on one with them. songdeck's
engine carries the gain on both and every step takes back the queued second
and mixes it again in place; before 2026-12-18 (d1a998c and earlier) the
stream's own volume at the server carried it on the first, and the
benchmark compared the two ways.

A 441 Hz tone song as WAV and as MP3 (through miniaudio's own MP3 decoder a
step back decoded from the song's start; songdeck's takes it from a window
of what was decoded last), measured 10 s and 40 s into the song:

- the player's CPU time per step: 40 steps sent 50 ms apart, as a held key
  repeats, less what the same 2 s cost it without steps;
- from the key to the level halfway to the new one at the sink: twenty
  steps in one write (50 % to 30 %).

Each round runs the four (sink, song) pairs, in reversed order every other
round.

Usage: volume_cost.py SONGDECK [--rounds=N]   (default 3)
"""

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
from break_bench import bench_options  # noqa: E402
from harness import RATE, SoundServer, write_tone  # noqa: E402
from process_bench import Player, cpu_seconds, step_delay  # noqa: E402
from sound_servers import SinkClock  # noqa: E402

MOMENTS = (10, 40)
STEPS = 40
STEP_GAP = 0.05


class Sink(SoundServer):
    def __init__(self, flat):
        super().__init__(shared_memory=True, flat_volumes=flat)
        self.label = "flat volumes" if flat else "plain sink"


def make_songs(folder):
    """{kind: a folder holding only that song}."""
    wav = os.path.join(folder, "tone.wav")
    write_tone(wav, 441.0, seconds=max(MOMENTS) + 20)
    songs = {}
    for kind in ("wav", "mp3"):
        songs[kind] = os.path.join(folder, kind)
        os.mkdir(songs[kind])
    shutil.copy(wav, os.path.join(songs["wav"], "tone.wav"))
    subprocess.run(["lame", "--quiet", "-b", "192", wav,
                    os.path.join(songs["mp3"], "tone.mp3")], check=True)
    return songs


def one_run(sink, clock, binary, songs):
    """{moment: (CPU ms per step, key-to-sink ms)} for one player run."""
    player = Player(sink, binary, songs, None)
    found = {}
    try:
        player.term.keys("Tab", "Tab", "Enter")  # Play
        started = time.monotonic()
        player.term.keys("BTab")  # on the volume
        for moment in MOMENTS:
            time.sleep(max(0.0, started + moment - time.monotonic()))
            before = cpu_seconds(player.pid)
            time.sleep(STEPS * STEP_GAP)
            idle = cpu_seconds(player.pid) - before
            before = cpu_seconds(player.pid)
            began = time.monotonic()
            for key in ["Left"] * (STEPS // 2) + ["Right"] * (STEPS // 2):
                player.send(key)
                time.sleep(STEP_GAP)
            time.sleep(max(0.0, began + STEPS * STEP_GAP - time.monotonic()))
            stepping = cpu_seconds(player.pid) - before
            time.sleep(0.7)
            delay = step_delay(clock, lambda: player.send(*["Left"] * 20))
            player.send(*["Right"] * 20)
            found[moment] = ((stepping - idle) * 1000 / STEPS,
                             None if delay is None else delay * 1000)
    finally:
        player.close()
    return found


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    # A change at the server shows up to a few ms early (the recorder's
    # clock is judged from when its chunks arrive): never "-0.0".
    values = [max(0.0, v) for v in values]
    return "%.1f (%.1f to %.1f)" % (statistics.median(values), min(values), max(values))


def main():
    binary, options = bench_options(__doc__, rounds=3)
    rounds = options["rounds"]
    folder = tempfile.mkdtemp(prefix="songdeck-volume-cost-")
    sinks = []
    clocks = []
    try:
        songs = make_songs(folder)
        for flat in (False, True):
            sinks.append(Sink(flat))
            clocks.append(SinkClock(sinks[-1].env, latency_msec=20))
        runs = [(s, c, kind) for s, c in zip(sinks, clocks) for kind in ("wav", "mp3")]
        found = {(s.label, kind): {m: [] for m in MOMENTS} for s, _, kind in runs}
        started = time.monotonic()
        for round_ in range(rounds):
            for sink, clock, kind in runs if round_ % 2 == 0 else runs[::-1]:
                for moment, result in one_run(sink, clock, binary, songs[kind]).items():
                    found[(sink.label, kind)][moment].append(result)
        print("A volume step on PulseAudio, median (least to most) of %d rounds in "
              "alternating order" % rounds)
        print("%-14s %-5s %5s %26s %26s" % ("sink", "song", "at", "player CPU ms per step",
                                           "key to sink ms"))
        for (label, kind), by_moment in found.items():
            for moment, results in by_moment.items():
                print("%-14s %-5s %4ds %26s %26s" % (
                    label, kind, moment, spread([r[0] for r in results]),
                    spread([r[1] for r in results])))
        print("(%.0f s; the sink's rate %d Hz)" % (time.monotonic() - started, RATE))
    finally:
        for clock in clocks:
            clock.close()
        for sink in sinks:
            sink.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

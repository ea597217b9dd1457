#!/usr/bin/env python3
"""Whether the music comes out whole: a pure 440 Hz tone (FLAC, 44.1 kHz
stereo, the sink's own rate) played by songdeck, and by cmus as the
reference, into a private null sink of PulseAudio and of PipeWire, with busy
loops (`while :; do :; done`, nice 0) beside the player. The sink's monitor
is recorded and every place where the recording stops being the tone is a
break: a gap, a skip or a repeat.

A clean sine obeys x[n+1] = 2 cos(w) x[n] - x[n-1]. A sample that departs
from that by more than 1 % of the tone's amplitude, or that lies in a stretch
where the tone has gone quiet, is broken; broken samples closer than 20 ms
belong to one break. The milliseconds lost are those of the quiet stretches.

In the same songdeck runs, after the window: the delay from a key press to
the sink for a volume step (Left twenty times in one write) and for Stop.

Usage: break_bench.py SONGDECK [options]
Options:
  --runs=N          runs per cell (default 5)
  --seconds=S       length of each recorded window (default 30)
  --loads=LIST      busy loops per core, comma-separated (default 0,1,2,4)
  --servers=LIST    pulseaudio and/or pipewire (default both)
  --players=LIST    songdeck, cmus, or LABEL=PATH for another songdeck
                    build (default songdeck,cmus)
  --env=NAME=VALUE  put this in the players' environment (may repeat)
  --songs=FOLDER    where the tone is made once (default /tmp/songdeck-bench)
"""

import math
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
from harness import RATE, write_tone  # noqa: E402
from process_bench import (Player, PulseAudio, change_at_sink, start_cmus,  # noqa: E402
                           volume_step_delay)
from sound_servers import PipeWireServer, SinkClock  # noqa: E402

TONE_HZ = 440
TOLERANCE = 0.01  # of the tone's amplitude
JOIN = int(0.020 * RATE)  # broken samples closer than this are one break
BLOCK = 110  # a little more than one cycle of the tone, in samples
SETTLE = 1.5  # seconds after Play before the window opens
RECORDER_LATENCY_MS = 200
ROW = "%-10s %-22s %6s  %-24s %8s %6s %8s %8s  %-10s %-10s"


def make_tone(folder):
    """The tone as FLAC, made once: 60 s, so that it outlasts a window and
    the key-press measures after it."""
    flac = os.path.join(folder, "tone-440.flac")
    if not os.path.exists(flac):
        os.makedirs(folder, exist_ok=True)
        wav = os.path.join(folder, "tone-440.wav")
        write_tone(wav, TONE_HZ, seconds=60.0)
        subprocess.run(["flac", "--silent", "--force", "-o", flac, wav], check=True)
        os.remove(wav)
    return flac


def breaks(samples):
    """(number of breaks, milliseconds lost) in `samples`."""
    if len(samples) < 4 * BLOCK:
        return None, None
    peaks = [max(abs(x) for x in samples[at:at + BLOCK])
             for at in range(0, len(samples) - BLOCK + 1, BLOCK)]
    amplitude = sorted(peaks)[len(peaks) // 2]
    if amplitude == 0:
        return None, None
    broken = []
    quiet = [n for n, peak in enumerate(peaks) if peak < 0.5 * amplitude]
    for n in quiet:
        broken += [n * BLOCK, n * BLOCK + BLOCK - 1]
    limit = TOLERANCE * amplitude
    c = 2 * math.cos(2 * math.pi * TONE_HZ / RATE)
    x = samples
    for n in range(1, len(x) - 1):
        if abs(x[n + 1] - c * x[n] + x[n - 1]) > limit:
            broken.append(n)
    broken.sort()
    count = 0
    last = -JOIN - 1
    for n in broken:
        if n - last > JOIN:
            count += 1
        last = n
    return count, len(quiet) * BLOCK * 1000 / RATE


def window_samples(clock, start, seconds):
    """The samples the sink played from the moment `start` for `seconds`."""
    time.sleep(max(0.0, start + seconds + 0.3 - time.monotonic()))
    anchor = clock.anchor(start, before=0.5, after=seconds)
    first = clock.index_at(anchor, start)
    with clock.lock:
        return clock.samples[first:first + int(seconds * RATE)]


def songdeck_run(server, clock, binary, tone_folder, seconds, env):
    """One window of songdeck playing the tone, then the two delays."""
    player = Player(server, binary, tone_folder, None, env)
    try:
        term = player.term
        term.keys("Tab", "Tab", "Enter")  # Play
        start = time.monotonic() + SETTLE
        found = breaks(window_samples(clock, start, seconds))
        term.keys("BTab")  # onto the volume
        time.sleep(0.5)
        volume = volume_step_delay(player, clock)
        term.keys("Tab", "Tab")  # onto Stop
        time.sleep(0.5)
        playing = clock.level_now()
        sent = player.send("Enter")
        stop = change_at_sink(clock, sent, lambda rms: rms < playing * 0.02)
        return found, volume, stop
    finally:
        player.close()


def cmus_run(server, clock, tone, seconds):
    home = tempfile.mkdtemp(prefix="songdeck-bench-cmus-")
    session = "cmus-breaks-%d" % os.getpid()
    try:
        sock, env = start_cmus(server, home, session, ["set softvol=false"])
        subprocess.run(["timeout", "10", "cmus-remote", "--server", sock, "-C",
                        "player-play " + tone], env=env, check=True)
        start = time.monotonic() + SETTLE
        found = breaks(window_samples(clock, start, seconds))
        subprocess.run(["timeout", "10", "cmus-remote", "--server", sock, "-C", "quit"], env=env)
        return found
    finally:
        subprocess.run(["tmux", "-L", session, "kill-server"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


def busy_loops(count):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]


def ms(value):
    return "-" if value is None else "%.0f" % (value * 1000)


def median_text(values):
    found = [v for v in values if v is not None]
    return "%s ms" % ms(statistics.median(found)) if found else "-"


def measure(server, players, loads, runs, seconds, tone, env):
    tone_folder = tempfile.mkdtemp(prefix="songdeck-bench-tone-")
    os.symlink(tone, os.path.join(tone_folder, os.path.basename(tone)))
    # A recorder that asks for a short buffer would set PipeWire's quantum
    # for the whole graph, the player's included: this one asks for more
    # than any player measured here.
    clock = SinkClock(server.env, latency_msec=RECORDER_LATENCY_MS)
    cores = os.cpu_count() or 1
    try:
        for per_core in loads:
            loops = busy_loops(per_core * cores)
            try:
                time.sleep(1)
                for label, binary in players:
                    found, volumes, stops = [], [], []
                    for _ in range(runs):
                        if binary is None:
                            found.append(cmus_run(server, clock, tone, seconds))
                        else:
                            run, volume, stop = songdeck_run(server, clock, binary, tone_folder,
                                                             seconds, env)
                            found.append(run)
                            volumes.append(volume)
                            stops.append(stop)
                    counts = [f[0] for f in found]
                    lost = [f[1] for f in found]
                    known = [c for c in counts if c is not None]
                    per_minute = [c * 60 / seconds for c in known]
                    print(ROW % (
                        server.name, label, per_core,
                        " ".join("-" if c is None else str(c) for c in counts),
                        "%.1f" % statistics.median(per_minute) if per_minute else "-",
                        "%.0f" % (max(known) * 60 / seconds) if known else "-",
                        "%.0f" % statistics.median([v for v in lost if v is not None])
                        if known else "-",
                        "%.0f" % max(v for v in lost if v is not None) if known else "-",
                        median_text(volumes) if binary else "",
                        median_text(stops) if binary else ""), flush=True)
                    if binary:
                        print("%-10s   (volume %s; stop %s)" % (
                            "", " ".join(ms(v) for v in volumes), " ".join(ms(v) for v in stops)),
                            flush=True)
            finally:
                for loop in loops:
                    loop.kill()
                    loop.wait()
    finally:
        clock.close()
        shutil.rmtree(tone_folder, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("--"):
        print(__doc__)
        sys.exit(2)
    songdeck = os.path.abspath(args[0])
    runs, seconds, loads = 5, 30.0, [0, 1, 2, 4]
    servers = ["pulseaudio", "pipewire"]
    player_names = ["songdeck", "cmus"]
    env = {}
    songs = os.environ.get("SONGDECK_BENCH_SONGS", "/tmp/songdeck-bench")
    for arg in args[1:]:
        name, _, value = arg.partition("=")
        if name == "--runs":
            runs = int(value)
        elif name == "--seconds":
            seconds = float(value)
        elif name == "--loads":
            loads = [int(v) for v in value.split(",")]
        elif name == "--servers":
            servers = value.split(",")
        elif name == "--players":
            player_names = value.split(",")
        elif name == "--env":
            key, _, setting = value.partition("=")
            env[key] = setting
        elif name == "--songs":
            songs = value
        else:
            sys.exit("unknown option " + arg)
    players = []
    for name in player_names:
        if name == "songdeck":
            players.append(("songdeck", songdeck))
        elif name == "cmus":
            players.append(("cmus", None))
        else:
            label, _, path = name.partition("=")
            players.append((label, os.path.abspath(path)))
    tone = make_tone(songs)
    print("Breaks in %d runs of %.0f s per cell, %d cores; env %s" % (
        runs, seconds, os.cpu_count() or 1, env or "as is"))
    print(ROW % ("server", "player", "loops", "breaks in each run", "per min", "worst",
                 "lost ms", "worst", "volume", "stop"))
    print(ROW % ("", "", "/core", "", "median", "/min", "median", "ms", "median", "median"))
    started = time.monotonic()
    for name in servers:
        server = PulseAudio() if name == "pulseaudio" else PipeWireServer()
        try:
            measure(server, players, loads, runs, seconds, tone, env)
        finally:
            server.close()
    print("(%.0f s)" % (time.monotonic() - started))


if __name__ == "__main__":
    main()

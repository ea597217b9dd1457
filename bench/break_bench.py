#!/usr/bin/env python3
"""Whether the music comes out whole: a pure 997 Hz tone (FLAC, 44.1 kHz
stereo, the sink's own rate) played by songdeck, and by cmus as the
reference, into a private null sink of PulseAudio and of PipeWire, with busy
loops (`while :; do :; done`, nice 0) beside the player. The sink's monitor
is recorded and every place where the recording stops being the tone is a
break: a gap, a skip or a repeat (bench/tone_breaks.py says how they are
found; tests/bench/test_tone_breaks.py shows that none of 1 to 100 ms is
missed). Each run is judged from the first tone heard after Play for the
window's length; a run in which no tone was heard is a failed run, shown
as "failed" and counted in the worst column.

PipeWire runs as the benchmark starts it, at normal priority: without
module-rt's real-time data thread, which a desktop's rtkit grants, it
misses cycles under load for every player.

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
from process_bench import Cmus, Player, PulseAudio, stop_delay, volume_step_delay  # noqa: E402
from sound_servers import PipeWireServer, SinkClock  # noqa: E402
from tone_breaks import TONE_HZ, breaks, onset  # noqa: E402

SETTLE = 1.5  # seconds after Play within which the tone must begin
RECORDER_LATENCY_MS = 200
ROW = "%-10s %-22s %6s  %-24s %8s %6s %8s %8s  %-10s %-10s"


def make_tone(folder):
    """The tone as FLAC, made once: 60 s, so that it outlasts a window and
    the key-press measures after it."""
    flac = os.path.join(folder, "tone-%d.flac" % TONE_HZ)
    if not os.path.exists(flac):
        os.makedirs(folder, exist_ok=True)
        wav = os.path.join(folder, "tone-%d.wav" % TONE_HZ)
        write_tone(wav, TONE_HZ, seconds=60.0)
        subprocess.run(["flac", "--silent", "--force", "-o", flac, wav], check=True)
        os.remove(wav)
    return flac


def judge(samples, seconds):
    """(breaks, ms lost) over `seconds` from the first tone heard in
    `samples`, or None for a run in which the tone never played."""
    found = onset(samples)
    if found is None:
        return None
    first = found[1]
    heard = samples[first:first + int(seconds * RATE)]
    if len(heard) < int(seconds * RATE):
        return None
    return breaks(heard)[:2]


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
        start = time.monotonic()
        term.keys("Tab", "Tab", "Enter")  # Play
        found = judge(window_samples(clock, start, SETTLE + seconds), seconds)
        term.keys("BTab")  # onto the volume
        time.sleep(0.5)
        volume = volume_step_delay(player, clock)
        term.keys("Tab", "Tab")  # onto Stop
        time.sleep(0.5)
        stop = stop_delay(clock, lambda: player.send("Enter"))
        return found, volume, stop
    finally:
        player.close()


def cmus_run(server, clock, tone, seconds):
    with Cmus(server, ["set softvol=false"]) as cmus:
        cmus.remote("player-play " + tone)
        start = time.monotonic()
        found = judge(window_samples(clock, start, SETTLE + seconds), seconds)
        cmus.remote("quit", check=False)
        return found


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
                # The players take turns, the order turned round every
                # other run, so that a drift in the machine's load falls on
                # all of them alike.
                results = {label: ([], [], []) for label, _ in players}
                for n in range(runs):
                    for label, binary in players if n % 2 == 0 else players[::-1]:
                        found, volumes, stops = results[label]
                        if binary is None:
                            found.append(cmus_run(server, clock, tone, seconds))
                        else:
                            run, volume, stop = songdeck_run(server, clock, binary, tone_folder,
                                                             seconds, env)
                            found.append(run)
                            volumes.append(volume)
                            stops.append(stop)
                for label, binary in players:
                    found, volumes, stops = results[label]
                    played = [f for f in found if f is not None]
                    per_minute = [f[0] * 60 / seconds for f in played]
                    failed = len(played) < len(found)
                    print(ROW % (
                        server.name, label, per_core,
                        " ".join("failed" if f is None else str(f[0]) for f in found),
                        "%.1f" % statistics.median(per_minute) if per_minute else "-",
                        "failed" if failed else "%.0f" % max(per_minute),
                        "%.0f" % statistics.median(f[1] for f in played) if played else "-",
                        "failed" if failed else "%.0f" % max(f[1] for f in played),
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


def songdeck_argument(usage):
    """The songdeck binary, the command's first argument; without one, the
    usage and exit status 2."""
    args = sys.argv[1:]
    if not args or args[0].startswith("--"):
        print(usage)
        sys.exit(2)
    return os.path.abspath(args[0])


def bench_options(usage, **defaults):
    """The songdeck binary, the command's first argument, and the
    --NAME=VALUE options after it, over `defaults`: a whole number where the
    default is one, else a comma-separated list."""
    songdeck = songdeck_argument(usage)
    options = dict(defaults)
    for arg in sys.argv[2:]:
        name, _, value = arg.partition("=")
        key = name[2:]
        if not name.startswith("--") or key not in defaults:
            sys.exit("unknown option " + arg)
        options[key] = int(value) if isinstance(defaults[key], int) else value.split(",")
    return songdeck, options


def parse_players(names, songdeck):
    """(label, binary) for songdeck, cmus (binary None) or LABEL=PATH."""
    players = []
    for name in names:
        if name == "songdeck":
            players.append(("songdeck", songdeck))
        elif name == "cmus":
            players.append(("cmus", None))
        else:
            label, _, path = name.partition("=")
            players.append((label, os.path.abspath(path)))
    return players


def main():
    songdeck = songdeck_argument(__doc__)
    args = sys.argv[1:]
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
    players = parse_players(player_names, songdeck)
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

#!/usr/bin/env python3
"""How long after the key Stop and a volume step are heard: songdeck builds
and cmus, each playing a 441 Hz tone into a private null sink of PulseAudio
and of PipeWire, recorded at the sink's monitor.

- Stop: from the key (songdeck: Enter on Stop; cmus: `cmus-remote -C
  player-stop`) to the first 50 ms under 2 % of the level before.
- Volume step: from the key (songdeck: Left twenty times in one write, 50 %
  to 30 %; cmus with softvol=false, which sets the stream's volume at the
  server: `vol -20%`) to the level halfway to the new one.

Every player is measured in each round, the order reversed every other
round, so that a drift of the machine weighs on all alike; each round
starts each player afresh and takes --presses of each.

Usage: delay_bench.py SONGDECK [options]
Options:
  --players=LIST   songdeck, cmus, or LABEL=PATH for another songdeck build
                   (default songdeck,cmus)
  --rounds=N       rounds (default 4)
  --presses=N      presses of each key per player and round (default 3)
  --servers=LIST   pulseaudio and/or pipewire (default both)
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from break_bench import RECORDER_LATENCY_MS, parse_players, songdeck_argument  # noqa: E402
from harness import write_tone  # noqa: E402
from process_bench import Cmus, PulseAudio, delays, step_delay, stop_delay  # noqa: E402
from sound_servers import PipeWireServer, SinkClock  # noqa: E402

TONE_HZ = 441


def cmus_round(server, clock, tone, presses):
    stops, volumes = [], []

    def sent_after(cmus, command):
        sent = time.monotonic()
        cmus.remote(command)
        return sent

    with Cmus(server, ["set softvol=false"]) as cmus:
        cmus.remote("player-play " + tone)
        for _ in range(presses):
            time.sleep(0.7)
            stops.append(stop_delay(clock, lambda: sent_after(cmus, "player-stop")))
            cmus.remote("player-play")
        for _ in range(presses):
            time.sleep(0.7)
            volumes.append(step_delay(clock, lambda: sent_after(cmus, "vol -20%")))
            cmus.remote("vol +20%")
        cmus.remote("quit", check=False)
    return stops, volumes


def each_ms(values):
    return " ".join("-" if v is None else "%d" % (round(v * 1000) + 0) for v in values)


def spread_ms(values):
    # A change at the server shows up to a few ms early (the recorder's
    # clock is judged from when its chunks arrive): never "-0".
    found = [round(v * 1000) + 0 for v in values if v is not None]
    if not found:
        return "missed all %d" % len(values)
    text = "%.0f (%d to %d)" % (statistics.median(found), min(found), max(found))
    if len(found) < len(values):
        text += ", missed %d" % (len(values) - len(found))
    return text


def measure(server, players, rounds, presses, tone):
    tone_folder = tempfile.mkdtemp(prefix="songdeck-bench-tone-")
    os.symlink(tone, os.path.join(tone_folder, os.path.basename(tone)))
    # A recorder that asks for a short buffer would set PipeWire's quantum
    # for the whole graph, the players' included.
    clock = SinkClock(server.env, latency_msec=RECORDER_LATENCY_MS)
    found = {label: ([], []) for label, _ in players}
    try:
        for round_ in range(rounds):
            for label, binary in players if round_ % 2 == 0 else players[::-1]:
                if binary is None:
                    stops, volumes = cmus_round(server, clock, tone, presses)
                else:
                    stops, volumes = delays(server, clock, binary, tone_folder, None, presses)
                found[label][0].extend(stops)
                found[label][1].extend(volumes)
                if getattr(server, "process", None) and server.process.poll() is not None:
                    raise RuntimeError("the sound server died in a round of %s: %s"
                                       % (label, server.report()))
    finally:
        clock.close()
        shutil.rmtree(tone_folder, ignore_errors=True)
    for label, _ in players:
        stops, volumes = found[label]
        print("%-10s %-22s %26s %26s" % (server.name, label, spread_ms(stops),
                                          spread_ms(volumes)), flush=True)
        print("%-10s   (stop %s; volume %s)" % ("", each_ms(stops), each_ms(volumes)), flush=True)


def main():
    songdeck = songdeck_argument(__doc__)
    rounds, presses = 4, 3
    servers = ["pulseaudio", "pipewire"]
    player_names = ["songdeck", "cmus"]
    for arg in sys.argv[2:]:
        name, _, value = arg.partition("=")
        if name == "--rounds":
            rounds = int(value)
        elif name == "--presses":
            presses = int(value)
        elif name == "--servers":
            servers = value.split(",")
        elif name == "--players":
            player_names = value.split(",")
        else:
            sys.exit("unknown option " + arg)
    players = parse_players(player_names, songdeck)
    tone_folder = tempfile.mkdtemp(prefix="songdeck-delay-tone-")
    tone = os.path.join(tone_folder, "tone-%d.wav" % TONE_HZ)
    write_tone(tone, TONE_HZ, seconds=120.0)
    print("Key press to the sink, ms: median (least-most) of %d presses each, %d rounds "
          "in alternating order" % (rounds * presses, rounds))
    print("%-10s %-22s %26s %26s" % ("server", "player", "Stop to silence",
                                     "volume step to halfway"))
    started = time.monotonic()
    try:
        for name in servers:
            server = PulseAudio() if name == "pulseaudio" else PipeWireServer()
            try:
                measure(server, players, rounds, presses, tone)
            finally:
                server.close()
    finally:
        shutil.rmtree(tone_folder, ignore_errors=True)
    print("(%.0f s)" % (time.monotonic() - started))


if __name__ == "__main__":
    main()

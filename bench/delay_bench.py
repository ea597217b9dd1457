#!/usr/bin/env python3
"""How long after the key Stop, Play, Reset and a volume step are heard:
songdeck builds and cmus, each playing a 441 Hz tone into a private null
sink of PulseAudio and of PipeWire, recorded at the sink's monitor. The
tone's first 2 s are 2.5 times as loud as the rest, so that a return to its
beginning is heard.

- Stop: from the key (songdeck: Enter on Stop; cmus: `cmus-remote -C
  player-pause`, which keeps the place as Stop does) to the first 50 ms
  under 2 % of the level before.
- Play: from the key (songdeck: Enter on Play, on the same song after Stop;
  cmus: `player-pause` again) to the first 50 ms over half the level before
  Stop.
- Reset: from the key (songdeck: Enter on Reset, 2.6 s or more into the
  song; cmus: `seek 0`) to the level halfway to the beginning's.
- Volume step: from the key (songdeck: Left twenty times in one write, 50 %
  to 30 %; cmus with softvol=false, which sets the stream's volume at the
  server: `vol -20%`) to the level halfway to the new one.

Every player is measured in each round, the order reversed every other
round, so that a drift of the machine weighs on all alike; each round
starts each player afresh and takes --presses of each. Each figure is
printed as its median (least to most), then as its mean ± the mean's
standard error.

Usage: delay_bench.py SONGDECK [options]
Options:
  --players=LIST   songdeck, cmus, or LABEL=PATH for another songdeck build
                   (default songdeck,cmus)
  --rounds=N       rounds (default 4)
  --presses=N      presses of each key per player and round (default 3)
  --servers=LIST   pulseaudio and/or pipewire (default both)
  --quantum=N      PipeWire's graph held at N frames a cycle (default 0: as
                   the clients ask). A change is heard at the server's next
                   cycle, whose phase spreads each figure over a whole
                   cycle (about 46 ms as the players ask); a short cycle
                   leaves mostly the players' own time from the key to the
                   server, which decides how soon the next cycle hears it.
"""

import math
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from break_bench import RECORDER_LATENCY_MS, bench_options, parse_players  # noqa: E402
from harness import RATE, write_wav  # noqa: E402
from process_bench import (Cmus, Player, PulseAudio, change_at_sink, step_delay,  # noqa: E402
                           stop_delay)
from sound_servers import PipeWireServer, SinkClock  # noqa: E402

TONE_HZ = 441
KINDS = ("stop", "play", "reset", "volume")


LOUD_SECONDS = 2.0


def write_two_level_tone(path, seconds=120.0):
    """The tone: 0.5 of full scale for LOUD_SECONDS, then 0.2."""
    write_wav(path, (round((0.5 if n < RATE * LOUD_SECONDS else 0.2) * 32767
                           * math.sin(2 * math.pi * TONE_HZ * n / RATE))
                     for n in range(int(RATE * seconds))))


def start_delay(clock, press, playing):
    """Seconds from press() to the first 50 ms over half of `playing`."""
    sent = press()
    return change_at_sink(clock, sent, lambda rms: rms > playing * 0.5)


def rise_delay(clock, press):
    """Seconds from press() to the level halfway between the one before and
    the louder one after at the sink."""
    before = clock.level_now()
    sent = press()
    time.sleep(1.0)
    middle = (before + clock.level_now()) / 2
    return change_at_sink(clock, sent, lambda rms: rms > middle)


def songdeck_round(server, clock, binary, tone_folder, presses):
    player = Player(server, binary, tone_folder, None)
    try:
        term = player.term
        term.keys("Tab", "Tab", "Enter")  # Play; the focus on Play

        # The focus moves between the buttons as a user's would.
        found = {"stop": [], "play": [], "reset": [], "volume": []}
        for _ in range(presses):
            time.sleep(0.7)
            playing = clock.level_now()
            term.keys("Tab")
            found["stop"].append(stop_delay(clock, lambda: player.send("Enter")))
            term.keys("BTab")
            time.sleep(0.5)
            found["play"].append(start_delay(clock, lambda: player.send("Enter"), playing))
        term.keys("Tab", "Tab")  # on Reset
        for _ in range(presses):
            time.sleep(LOUD_SECONDS + 0.6)
            found["reset"].append(rise_delay(clock, lambda: player.send("Enter")))
        term.keys("BTab", "BTab", "BTab")  # on the volume
        for _ in range(presses):
            time.sleep(0.7)
            found["volume"].append(step_delay(clock, lambda: player.send(*["Left"] * 20)))
            player.send(*["Right"] * 20)
        return found
    finally:
        player.close()


def cmus_round(server, clock, tone, presses):
    def sent_after(cmus, command):
        sent = time.monotonic()
        cmus.remote(command)
        return sent

    with Cmus(server, ["set softvol=false"]) as cmus:
        cmus.remote("player-play " + tone)
        found = {"stop": [], "play": [], "reset": [], "volume": []}
        for _ in range(presses):
            time.sleep(0.7)
            playing = clock.level_now()
            found["stop"].append(stop_delay(clock, lambda: sent_after(cmus, "player-pause")))
            time.sleep(0.5)
            found["play"].append(
                start_delay(clock, lambda: sent_after(cmus, "player-pause"), playing))
        for _ in range(presses):
            time.sleep(LOUD_SECONDS + 0.6)
            found["reset"].append(rise_delay(clock, lambda: sent_after(cmus, "seek 0")))
        for _ in range(presses):
            time.sleep(0.7)
            found["volume"].append(step_delay(clock, lambda: sent_after(cmus, "vol -20%")))
            cmus.remote("vol +20%")
        cmus.remote("quit", check=False)
    return found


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


def mean_ms(values):
    """The mean and its standard error: where a change waits for the
    server's next cycle, each figure lands anywhere in a cycle, and the
    median of a few dozen wanders by several ms; the mean's error says how
    far two players' figures must stand apart to differ."""
    found = [v * 1000 for v in values if v is not None]
    if len(found) < 2:
        return "-"
    return "%.1f ± %.1f" % (statistics.mean(found), statistics.stdev(found) / len(found) ** 0.5)


def measure(server, players, rounds, presses, tone):
    tone_folder = tempfile.mkdtemp(prefix="songdeck-bench-tone-")
    os.symlink(tone, os.path.join(tone_folder, os.path.basename(tone)))
    # A recorder that asks for a short buffer would set PipeWire's quantum
    # for the whole graph, the players' included.
    clock = SinkClock(server.env, latency_msec=RECORDER_LATENCY_MS)
    found = {label: {kind: [] for kind in KINDS} for label, _ in players}
    try:
        for round_ in range(rounds):
            for label, binary in players if round_ % 2 == 0 else players[::-1]:
                if binary is None:
                    heard = cmus_round(server, clock, tone, presses)
                else:
                    heard = songdeck_round(server, clock, binary, tone_folder, presses)
                for kind in KINDS:
                    found[label][kind].extend(heard[kind])
                if getattr(server, "process", None) and server.process.poll() is not None:
                    raise RuntimeError("the sound server died in a round of %s: %s"
                                       % (label, server.report()))
    finally:
        clock.close()
        shutil.rmtree(tone_folder, ignore_errors=True)
    for label, _ in players:
        print("%-10s %-16s" % (server.name, label)
              + "".join(" %19s" % spread_ms(found[label][kind]) for kind in KINDS), flush=True)
        print("%-10s %-16s" % ("", "  mean")
              + "".join(" %19s" % mean_ms(found[label][kind]) for kind in KINDS), flush=True)
        print("%-10s   (%s)" % ("", "; ".join("%s %s" % (kind, each_ms(found[label][kind]))
                                               for kind in KINDS)), flush=True)


def main():
    songdeck, options = bench_options(__doc__, rounds=4, presses=3, quantum=0,
                                      servers=["pulseaudio", "pipewire"],
                                      players=["songdeck", "cmus"])
    rounds, presses, servers = options["rounds"], options["presses"], options["servers"]
    players = parse_players(options["players"], songdeck)
    tone_folder = tempfile.mkdtemp(prefix="songdeck-delay-tone-")
    tone = os.path.join(tone_folder, "tone-%d.wav" % TONE_HZ)
    write_two_level_tone(tone)
    print("Key press to the sink, ms: median (least-most) of %d presses each, %d rounds "
          "in alternating order%s" % (rounds * presses, rounds, ", PipeWire's cycle held at %d "
                                       "frames" % options["quantum"] if options["quantum"] else ""))
    print("%-10s %-16s %19s %19s %19s %19s" % ("server", "player", "Stop to silence",
                                              "Play to sound", "Reset to beginning",
                                              "volume to halfway"))
    started = time.monotonic()
    try:
        for name in servers:
            server = PulseAudio() if name == "pulseaudio" else PipeWireServer()
            try:
                if name == "pipewire" and options["quantum"]:
                    server.force_quantum(options["quantum"])
                measure(server, players, rounds, presses, tone)
            finally:
                server.close()
    finally:
        shutil.rmtree(tone_folder, ignore_errors=True)
    print("(%.0f s)" % (time.monotonic() - started))


if __name__ == "__main__":
    main()

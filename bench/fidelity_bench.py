#!/usr/bin/env python3
"""Whether a song comes out as its file holds it when its sample rate is
not the device's: tone songs played by the real player, and by cmus in the
same run, into a private PulseAudio null sink and a headless PipeWire one
at each sink rate, both in 32-bit float, the sink's monitor recorded with
parec in the sink's own format and rate.

Songs (WAV, stereo, made once): sine tones of 1, 5, 10, 15 and 19 kHz at
-6 dBFS, 16-bit and 24-bit, at 44.1, 48, 88.2, 96 and 192 kHz; and hi-res
songs (96 and 192 kHz, 24-bit) holding a quiet 1 kHz tone at -20 dBFS under
a strong 30 kHz one at -6 dBFS, which nobody hears unless a conversion
folds it down.

Each tone is judged on one second from its middle, by a least-squares fit
of a sine of the known frequency (and an offset): SINAD is the fitted
sine's power over everything else's, noise and distortion alike; level is
the fitted amplitude relative to the same player's 1 kHz song of the same
rate and depth. For a hi-res song the quiet 1 kHz tone is fitted, so
whatever of the 30 kHz tone reaches the audible band counts against it.
songdeck plays at 100 % volume. cmus (softvol off) opens the sink at the
song's own rate, so the sound server converts: its figures are the
server's own conversion.

Usage: fidelity_bench.py SONGDECK [options]
  --servers=LIST     pulseaudio and/or pipewire (default both)
  --sink-rates=LIST  (default 44100,48000)
  --players=LIST     songdeck, cmus, or LABEL=PATH for another songdeck
                     build (default songdeck,cmus)
  --song-rates=LIST  (default 44100,48000,88200,96000,192000)
  --songs=FOLDER     where the songs are made once
                     (default /tmp/songdeck-fidelity)
  --json=FILE        also write every figure there, for --plot
  --summary=FILE     print the ranges of a run's JSON file that the doc
                     quotes, then stop
  --plot=SVG         draw SINAD and level against frequency from the JSON
                     files named after it (LABEL=FILE..., or =FILE for no
                     label), then stop
"""

import contextlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from break_bench import parse_players, songdeck_argument  # noqa: E402
from harness import FloatRecorder, SoundServer, Terminal, sine_fit  # noqa: E402
from process_bench import Cmus  # noqa: E402
from sound_servers import PipeWireServer  # noqa: E402

TONES = [1000, 5000, 10000, 15000, 19000]
SONG_SECONDS = 2.5
QUIET_HZ, ULTRASONIC_HZ = 1000, 30000


def write_song(path, rate, bits, parts):
    """A stereo WAV of the sum of (frequency, amplitude) sines."""
    full = (1 << (bits - 1)) - 1
    frames = int(rate * SONG_SECONDS)
    data = bytearray()
    width = bits // 8
    for n in range(frames):
        value = sum(a * math.sin(2 * math.pi * f * n / rate) for f, a in parts)
        sample = round(value * full).to_bytes(4, "little", signed=True)[:width]
        data += sample + sample
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(width)
        out.setframerate(rate)
        out.writeframes(bytes(data))


def make_songs(folder, song_rates):
    """{(rate, bits, name): path}; name is the tone's frequency or "hi-res"."""
    os.makedirs(folder, exist_ok=True)
    songs = {}
    for rate in song_rates:
        for bits in (16, 24):
            for tone in TONES:
                songs[(rate, bits, tone)] = ("tone-%d-%d-%d.wav" % (tone, rate, bits),
                                             [(tone, 0.5)])
        if rate >= 96000:
            songs[(rate, 24, "hi-res")] = ("hires-%d.wav" % rate,
                                           [(QUIET_HZ, 0.1), (ULTRASONIC_HZ, 0.5)])
    paths = {}
    for key, (name, parts) in songs.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            write_song(path + ".part", key[0], key[1], parts)
            os.rename(path + ".part", path)
        paths[key] = path
    return paths


def middle_second(samples, rate):
    """One second from the middle of the song: from 0.5 s after it began."""
    peak = max((abs(x) for x in samples), default=0)
    if peak < 0.01:
        return None
    onset = next(n for n, x in enumerate(samples) if abs(x) >= 0.05 * peak)
    window = samples[onset + rate // 2:onset + rate // 2 + rate]
    return window if len(window) == rate else None


def play_songdeck(server, recorder, binary, song):
    folder = tempfile.mkdtemp(prefix="songdeck-fidelity-run-")
    os.makedirs(os.path.join(folder, "songs"))
    os.symlink(song, os.path.join(folder, "songs", os.path.basename(song)))
    term = Terminal(folder, server.env, player=binary)
    try:
        term.wait_for_panel(1, timeout=30)
        term.keys("Tab")
        term.tmux("send-keys", "-t", "player", *["Right"] * 50)  # 100 %
        time.sleep(0.3)
        start = recorder.mark()
        term.keys("Tab", "Enter")
        time.sleep(SONG_SECONDS + 1.0)
        term.keys("C-c")
        term.exit_status(timeout=10)
        return recorder.left_since(start)
    finally:
        term.close()
        shutil.rmtree(folder, ignore_errors=True)


def play_cmus(cmus, recorder, song):
    start = recorder.mark()
    cmus.remote("player-play " + song)
    time.sleep(SONG_SECONDS + 1.0)
    cmus.remote("player-stop")
    return recorder.left_since(start)


def judge(samples, rate, name):
    window = middle_second(samples, rate)
    if window is None:
        return None
    return sine_fit(window, QUIET_HZ if name == "hi-res" else name, rate)


def measure(server_name, sink_rate, players, songs):
    """{(player, song rate, bits, name): (SINAD, amplitude) or None}."""
    if server_name == "pulseaudio":
        server = SoundServer(shared_memory=True, rate=sink_rate, sample_format="float32le")
    else:
        server = PipeWireServer(rate=sink_rate)
    results = {}
    try:
        recorder = FloatRecorder(server, latency_msec=100)
        try:
            for label, binary in players:
                with contextlib.ExitStack() as stack:
                    cmus = None
                    if binary is None:
                        cmus = stack.enter_context(Cmus(server, ["set softvol=false"]))
                    for key, song in sorted(songs.items(), key=str):
                        if cmus:
                            samples = play_cmus(cmus, recorder, song)
                        else:
                            samples = play_songdeck(server, recorder, binary, song)
                        results[(label,) + key] = judge(samples, sink_rate, key[2])
        finally:
            recorder.close()
    finally:
        server.close()
    return results


def level_db(results, key):
    """A tone's level relative to the same player's 1 kHz song of the same
    rate and depth, or None where there is none."""
    found = results.get(key)
    reference = results.get(key[:3] + (1000,))
    if key[3] == "hi-res" or not found or not reference or found[1] <= 0:
        return None
    return 20 * math.log10(found[1] / reference[1])


def cell(results, label, rate, bits, name):
    found = results.get((label, rate, bits, name))
    if found is None:
        return "-"
    text = "%.1f" % found[0]
    level = level_db(results, (label, rate, bits, name))
    if level is not None and abs(level) >= 0.1:
        text += " (%+.2f)" % level
    return text


def print_table(server_name, sink_rate, players, song_rates, results):
    print("\n%s, sink at %.1f kHz: SINAD in dB (level relative to 1 kHz where it is off by "
          "0.1 dB or more)" % (server_name, sink_rate / 1000))
    print("| player | song | " + " | ".join("%d kHz" % (t // 1000) for t in TONES) +
          " | hi-res: 1 kHz under 30 kHz |")
    print("|---|---|" + "---|" * (len(TONES) + 1))
    for label, _ in players:
        for rate in song_rates:
            for bits in (16, 24):
                row = [cell(results, label, rate, bits, t) for t in TONES]
                hires = cell(results, label, rate, bits, "hi-res") if bits == 24 else ""
                print("| %s | %g kHz, %d-bit | %s | %s |" % (
                    label, rate / 1000, bits, " | ".join(row), hires), flush=True)


def summary(path):
    """The ranges of SINAD and level of each player and server over the
    cells where the song's rate is not the sink's, apart for whole ratios;
    the songs at the sink's own rate; and the tones songdeck converts where
    a sound server's own conversion (cmus) measured higher."""
    with open(path) as f:
        data = [e for e in json.load(f) if e["sinad"] is not None]
    index = {(e["server"], e["sink_rate"], e["player"], e["song_rate"], e["bits"], str(e["tone"])): e
             for e in data}

    def whole(e):
        return max(e["song_rate"], e["sink_rate"]) % min(e["song_rate"], e["sink_rate"]) == 0

    def describe(cells):
        if not cells:
            return "-"
        return "SINAD %.1f to %.1f dB, level down to %+.3f dB (%d tones)" % (
            min(e["sinad"] for e in cells), max(e["sinad"] for e in cells),
            min(e["level"] or 0.0 for e in cells), len(cells))

    tones = [e for e in data if e["tone"] != "hi-res"]
    for player in sorted({e["player"] for e in data}):
        for server in sorted({e["server"] for e in data}):
            for bits in (16, 24):
                cells = [e for e in tones if e["player"] == player and e["server"] == server
                         and e["bits"] == bits and e["song_rate"] != e["sink_rate"]]
                print("%s on %s, %d-bit, converted: rates not in a whole ratio: %s; whole "
                      "ratios: %s" % (player, server, bits,
                                      describe([e for e in cells if not whole(e)]),
                                      describe([e for e in cells if whole(e)])))
            hires = [e["sinad"] for e in data if e["player"] == player and e["server"] == server
                     and e["tone"] == "hi-res"]
            if hires:
                print("%s on %s, hi-res songs' quiet tone: %.1f to %.1f dB"
                      % (player, server, min(hires), max(hires)))
    for bits in (16, 24):
        print("%d-bit songs at the sink's own rate: %s" % (bits, describe(
            [e for e in tones if e["bits"] == bits and e["song_rate"] == e["sink_rate"]])))
    for bits in (16, 24):
        changes = []
        for e in tones:
            own = index.get((e["server"], e["song_rate"], e["player"], e["song_rate"], bits,
                             str(e["tone"])))
            if (e["player"] == "songdeck" and e["bits"] == bits and own
                    and e["song_rate"] != e["sink_rate"]):
                changes.append(e["sinad"] - own["sinad"])
        if changes:
            print("songdeck, %d-bit songs converted against the same song at a sink of its own "
                  "rate: %+.2f to %+.2f dB" % (bits, min(changes), max(changes)))
    for server in sorted({e["server"] for e in data}):
        for bits in (16, 24):
            mine = [e for e in tones if e["player"] == "songdeck" and e["server"] == server
                    and e["bits"] == bits and e["song_rate"] != e["sink_rate"]]
            gaps = []
            for e in mine:
                other = index.get((server, e["sink_rate"], "cmus", e["song_rate"], bits,
                                   str(e["tone"])))
                if other and other["sinad"] > e["sinad"]:
                    gaps.append(other["sinad"] - e["sinad"])
            print("%s's own conversion above songdeck's: %d of %d converted %d-bit tones%s"
                  % (server, len(gaps), len(mine), bits,
                     ", by %.2f to %.2f dB" % (min(gaps), max(gaps)) if gaps else ""))


# How the plot's legend names the players of the benchmark's tables.
PLOT_NAMES = {"songdeck": "songdeck (libsoxr)",
              "linear": "songdeck before (miniaudio's linear interpolation)",
              "cmus": "cmus (the sound server converts)"}


def plot(svg_path, sources):
    """SINAD and level against frequency of 44.1 kHz 24-bit songs into a
    48 kHz sink, one line per (label, player, server), from JSON files; an
    empty LABEL leaves the file's name out of the legend. A player keeps one
    colour, PipeWire's lines are dashed."""
    lines = []
    for label, path in sources:
        with open(path) as f:
            data = json.load(f)
        for entry in data:
            if entry["song_rate"] != 44100 or entry["bits"] != 24 or entry["sink_rate"] != 48000:
                continue
            entry["label"] = label
            lines.append(entry)
    series = {}
    for e in lines:
        if e["tone"] == "hi-res" or e["sinad"] is None:
            continue
        key = (e["label"], e["player"], e["server"])
        series.setdefault(key, []).append((e["tone"], e["sinad"], e["level"] or 0.0))
    width, height, margin = 720, 300, 60
    colours = ["#2ca02c", "#d62728", "#1f77b4", "#9467bd", "#ff7f0e", "#8c564b", "#17becf",
               "#7f7f7f"]
    players = sorted({key[:2] for key in series},
                     key=lambda k: (list(PLOT_NAMES).index(k[1]) if k[1] in PLOT_NAMES else 9, k))

    def colour(key):
        return colours[players.index(key[:2]) % len(colours)]

    def dashes(key):
        return ' stroke-dasharray="8,5"' if key[2] == "pipewire" else ""

    def name(key):
        label, player, server = key
        text = "%s on %s" % (PLOT_NAMES.get(player, player),
                             "PipeWire" if server == "pipewire" else "PulseAudio")
        return "%s: %s" % (label, text) if label else text

    def panel(top, title, low, high, index):
        def x(hz):
            return margin + hz / 20000 * (width - 2 * margin)

        def y(value):
            return top + (high - min(max(value, low), high)) / (high - low) * (height - 50)

        out = ['<text x="%d" y="%d" font-size="14">%s</text>' % (margin, top - 8, title)]
        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>'
                   % (margin, top, width - 2 * margin, height - 50))
        for hz in range(0, 20001, 5000):
            out.append('<text x="%.0f" y="%d" font-size="11" text-anchor="middle">%d kHz</text>'
                       % (x(hz), top + height - 35, hz // 1000))
        steps = 5
        for i in range(steps + 1):
            v = low + (high - low) * i / steps
            out.append('<text x="%d" y="%.0f" font-size="11" text-anchor="end">%g</text>'
                       % (margin - 4, y(v) + 4, round(v, 2)))
        for key, points in sorted(series.items()):
            points.sort()
            path = " ".join("%.1f,%.1f" % (x(hz), y((sinad, level)[index]))
                            for hz, sinad, level in points)
            out.append('<polyline fill="none" stroke="%s" stroke-width="2"%s points="%s"/>'
                       % (colour(key), dashes(key), path))
        return out

    body = panel(30, "SINAD (dB), 44.1 kHz 24-bit songs into a 48 kHz sink", 0, 160, 0)
    body += panel(30 + height, "Level relative to 1 kHz (dB)", -12, 3, 1)
    legend_top = 30 + 2 * height
    for n, key in enumerate(sorted(series, key=lambda k: (players.index(k[:2]), k[2]))):
        body.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="3"%s/>'
                    % (margin, legend_top + 18 * n - 4, margin + 24, legend_top + 18 * n - 4,
                       colour(key), dashes(key)))
        body.append('<text x="%d" y="%d" font-size="12">%s</text>'
                    % (margin + 32, legend_top + 18 * n, name(key)))
    total = legend_top + 18 * len(series) + 10
    with open(svg_path, "w") as out:
        out.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
                  'font-family="sans-serif"><rect width="100%%" height="100%%" fill="white"/>\n'
                  % (width, total))
        out.write("\n".join(body) + "\n</svg>\n")


def main():
    args = sys.argv[1:]
    if args and args[0].startswith("--summary="):
        summary(args[0].split("=", 1)[1])
        return
    if args and args[0].startswith("--plot="):
        plot(args[0].split("=", 1)[1], [a.split("=", 1) for a in args[1:]])
        return
    songdeck = songdeck_argument(__doc__)
    servers, sink_rates = ["pulseaudio", "pipewire"], [44100, 48000]
    player_names = ["songdeck", "cmus"]
    song_rates = [44100, 48000, 88200, 96000, 192000]
    folder, json_path = "/tmp/songdeck-fidelity", None
    for arg in args[1:]:
        name, _, value = arg.partition("=")
        if name == "--servers":
            servers = value.split(",")
        elif name == "--sink-rates":
            sink_rates = [int(v) for v in value.split(",")]
        elif name == "--players":
            player_names = value.split(",")
        elif name == "--song-rates":
            song_rates = [int(v) for v in value.split(",")]
        elif name == "--songs":
            folder = value
        elif name == "--json":
            json_path = value
        else:
            sys.exit("unknown option " + arg)
    players = parse_players(player_names, songdeck)
    songs = make_songs(folder, song_rates)
    started = time.monotonic()
    records = []
    for server_name in servers:
        for sink_rate in sink_rates:
            results = measure(server_name, sink_rate, players, songs)
            print_table(server_name, sink_rate, players, song_rates, results)
            for key, found in results.items():
                player, rate, bits, name = key
                records.append({"server": server_name, "sink_rate": sink_rate, "player": player,
                                "song_rate": rate, "bits": bits, "tone": name,
                                "sinad": found[0] if found else None,
                                "level": level_db(results, key)})
    if json_path:
        with open(json_path, "w") as out:
            json.dump(records, out, indent=0, default=str)
    print("(%.0f s)" % (time.monotonic() - started))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Whether the sound server's sink may sleep while the player waits: the
state of a private null sink (PulseAudio with module-suspend-on-idle as
desktops have it, and PipeWire) with no recorder on it, 7 s after the player
started, while it plays, and 7 s after Stop (cmus: `player-pause`).

Usage: sink_rest.py SONGDECK [--players=LIST]
  LIST: songdeck, cmus, or LABEL=PATH for another songdeck build
  (default songdeck,cmus)
"""

import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from break_bench import bench_options, parse_players  # noqa: E402
from output_bench import sink_state  # noqa: E402
from harness import write_tone  # noqa: E402
from process_bench import Cmus, Player, PulseAudio  # noqa: E402
from sound_servers import PipeWireServer  # noqa: E402


def states(server, play, stop):
    time.sleep(7)
    found = [sink_state(server)]
    play()
    time.sleep(2)
    found.append(sink_state(server))
    stop()
    time.sleep(7)
    found.append(sink_state(server))
    return found


def main():
    songdeck, options = bench_options(__doc__, players=["songdeck", "cmus"])
    names = options["players"]
    folder = tempfile.mkdtemp(prefix="songdeck-sink-rest-")
    tone = os.path.join(folder, "tone.wav")
    write_tone(tone, 441, seconds=60)
    print("%-10s %-10s %-12s %-12s %s" % ("server", "player", "at start", "playing",
                                          "7 s after Stop"))
    try:
        for name in ("pulseaudio", "pipewire"):
            server = PulseAudio() if name == "pulseaudio" else PipeWireServer()
            try:
                if name == "pulseaudio":
                    server.pactl("load-module", "module-suspend-on-idle", "timeout=1")
                for label, binary in parse_players(names, songdeck):
                    if binary is None:
                        with Cmus(server, ["set softvol=false"]) as cmus:
                            found = states(server, lambda: cmus.remote("player-play " + tone),
                                           lambda: cmus.remote("player-pause"))
                            cmus.remote("quit", check=False)
                    else:
                        player = Player(server, binary, folder, None)
                        try:
                            found = states(server,
                                           lambda: player.term.keys("Tab", "Tab", "Enter"),
                                           lambda: player.term.keys("Tab", "Enter"))
                        finally:
                            player.close()
                    print("%-10s %-10s %-12s %-12s %s" % (server.name, label, *found), flush=True)
            finally:
                server.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

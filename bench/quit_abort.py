#!/usr/bin/env python3
"""How often PulseAudio aborts when a player quits while the sink's monitor
is recorded: songdeck and cmus in turn (ABBA), each playing a 997 Hz tone
into a private PulseAudio null sink with the clients' default transport
(shared memory, as a user's PulseAudio has it), quit as soon as the tone is
heard (Ctrl+C for songdeck, `cmus-remote -C quit` for cmus), with parec
recording the monitor throughout. After every quit the server must still
run; when it has died, the abort is counted against the player that just
quit, the server's last words are kept, and a fresh server takes over.

PulseAudio 16 can abort there (its bug 824: an assertion in
memblock_replace_import, when a block the client handed over in shared
memory is still held by the recorder as the client leaves).

Usage: quit_abort.py SONGDECK [--quits=N] [--loads=LIST]
  --quits=N      quits of each player per load (default 500)
  --loads=LIST   busy loops per core, comma-separated (default 0,2)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from harness import Terminal, write_tone  # noqa: E402
from process_bench import Cmus, PulseAudio  # noqa: E402
from break_bench import busy_loops, songdeck_argument  # noqa: E402

TONE_HZ = 997
ROW = "%-6s %-9s %6s %7s %9s"


def wait_heard(server, timeout=10.0):
    """Until the tone is at the sink, at whatever level."""
    deadline = time.monotonic() + timeout
    while True:
        rms, frequency = server.recent(0.1)
        if rms > 0.01 and abs(frequency - TONE_HZ) < TONE_HZ * 0.03:
            return True
        if time.monotonic() > deadline or server.process.poll() is not None:
            return False
        time.sleep(0.02)


def quit_songdeck(server, songdeck, folder):
    term = Terminal(folder, server.env, player=songdeck)
    try:
        term.wait_for_panel(1, timeout=20)
        term.keys("Tab", "Tab", "Enter", pause=0.05)
        heard = wait_heard(server)
        term.keys("C-c", pause=0)
        term.exit_status(timeout=20)
        return heard
    finally:
        term.close()
        for note in (".status", ".stty-before", ".stty-after", ".stderr"):
            try:
                os.remove(os.path.join(folder, note))
            except OSError:
                pass


def quit_cmus(server, tone):
    with Cmus(server) as cmus:
        cmus.remote("player-play " + tone)
        heard = wait_heard(server)
        cmus.remote("quit", check=False)
        deadline = time.monotonic() + 10
        while os.path.exists(cmus.sock) and time.monotonic() < deadline:
            time.sleep(0.02)
        return heard


class Server:
    """The private PulseAudio and its recorder, started anew after an abort."""

    def __init__(self):
        self.server = None
        self.last_words = []
        self.start()

    def start(self):
        self.server = PulseAudio()
        self.server.start_recording()
        self.recorded_quits = 0

    def died(self):
        """Whether the server has gone; if so, keeps why and starts another."""
        self.recorded_quits += 1
        if self.server.process.poll() is None:
            if self.recorded_quits >= 50:  # the recording grows; start it afresh
                self.server.stop_recording()
                os.remove(self.server.recording)
                self.server.start_recording()
                self.recorded_quits = 0
            return False
        with open(self.server.log_path, errors="replace") as log:
            lines = [line.strip() for line in log if "Assertion" in line or "memfd" in line]
        self.last_words.append(lines[-1] if lines else "no message; " + self.server.report(3))
        self.server.close()
        self.start()
        return True

    def close(self):
        self.server.close()


def main():
    songdeck = songdeck_argument(__doc__)
    args = sys.argv[1:]
    quits, loads = 500, [0, 2]
    for arg in args[1:]:
        name, _, value = arg.partition("=")
        if name == "--quits":
            quits = int(value)
        elif name == "--loads":
            loads = [int(v) for v in value.split(",")]
        else:
            sys.exit("unknown option " + arg)
    folder = tempfile.mkdtemp(prefix="songdeck-bench-quit-")
    os.makedirs(os.path.join(folder, "songs"))
    tone = os.path.join(folder, "songs", "tone-%d.wav" % TONE_HZ)
    write_tone(tone, TONE_HZ, seconds=20.0)
    cores = os.cpu_count() or 1
    print("PulseAudio %s; %d quits of each player per load, %d cores, in ABBA order" % (
        subprocess.run(["pulseaudio", "--version"], capture_output=True,
                       text=True).stdout.split()[-1], quits, cores))
    print(ROW % ("loops", "player", "quits", "aborts", "not heard"))
    print(ROW % ("/core", "", "", "", ""))
    started = time.monotonic()
    try:
        for per_core in loads:
            loops = busy_loops(per_core * cores)
            server = Server()
            counts = {"songdeck": [0, 0, 0], "cmus": [0, 0, 0]}  # quits, aborts, not heard
            try:
                for i in range(quits):
                    order = ["songdeck", "cmus"] if i % 2 == 0 else ["cmus", "songdeck"]
                    for player in order:
                        if player == "songdeck":
                            heard = quit_songdeck(server.server, songdeck, folder)
                        else:
                            heard = quit_cmus(server.server, tone)
                        counts[player][0] += 1
                        counts[player][2] += 0 if heard else 1
                        if server.died():
                            counts[player][1] += 1
                            print("  abort after %s's quit %d: %s" % (
                                player, counts[player][0], server.last_words[-1]), flush=True)
                for player in ("songdeck", "cmus"):
                    print(ROW % (per_core, player, *counts[player]), flush=True)
            finally:
                server.close()
                for loop in loops:
                    loop.kill()
                    loop.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("(%.0f s)" % (time.monotonic() - started))


if __name__ == "__main__":
    main()

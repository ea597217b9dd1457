#!/usr/bin/env python3
"""Peak memory (VmHWM) of songdeck playing the benchmark's ten songs of each
format, and of songdeck with one short song, through a private PulseAudio
null sink. With SONGDECK_EMULATOR set (bench/bench-arm.sh) the player runs
under qemu-user, whose own translation buffers count in the process's
memory: the one-song run shows how much that is.

Usage: peak_memory.py SONGDECK SONG_ROOT
SONG_ROOT holds mp3/ and flac/ with ten 3-minute songs each."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import EMULATOR, SoundServer, Terminal, write_tone  # noqa: E402
from process_bench import peak_memory_mb  # noqa: E402

PLAY_SECONDS = 5


def peak_while_playing(server, songdeck, songs):
    """VmHWM of the player after it has played the first song for a while."""
    folder = tempfile.mkdtemp(prefix="songdeck-memory-")
    term = None
    try:
        os.symlink(songs, os.path.join(folder, "songs"))
        term = Terminal(folder, server.env, width=100, height=40, player=songdeck)
        term.wait_for_panel(len(os.listdir(songs)), timeout=120)
        pid = term.player_pid()
        term.keys("Tab", "Tab", "Enter")
        time.sleep(PLAY_SECONDS)
        # Measured while the song is heard, so that its decoder counts.
        if server.recent()[0] < 0.01:
            raise AssertionError("the song is not heard" + term.diagnosis())
        peak = peak_memory_mb(pid)
        term.keys("C-c")
        if term.exit_status(timeout=30) != 0:
            raise AssertionError("the player did not end with status 0")
        return peak
    finally:
        if term:
            term.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    songdeck, song_root = (os.path.abspath(arg) for arg in sys.argv[1:3])
    print("songdeck: %s%s" % (songdeck, " under " + EMULATOR if EMULATOR else ""))
    server = SoundServer()
    server.start_recording()
    one_song = tempfile.mkdtemp(prefix="songdeck-memory-one-")
    try:
        write_tone(os.path.join(one_song, "tone.wav"), 440, seconds=10.0)
        rows = [("one 10 s WAV song", one_song)]
        rows += [("ten %s songs" % fmt.upper(), os.path.join(song_root, fmt))
                 for fmt in ("mp3", "flac")]
        for name, songs in rows:
            size = sum(os.path.getsize(os.path.join(songs, f)) for f in os.listdir(songs))
            peak = peak_while_playing(server, songdeck, songs)
            print("%-20s songs %6.1f MB   peak memory %6.1f MB" % (name, size / 2**20, peak),
                  flush=True)
    finally:
        shutil.rmtree(one_song, ignore_errors=True)
        server.close()


if __name__ == "__main__":
    main()

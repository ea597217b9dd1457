"""A smoke run of the Windows build, songdeck.exe, under Wine in tmux with a
private PulseAudio null sink (Wine's WASAPI goes to PulseAudio).

Wine's console is not a Windows console: it drops the character of arrow
keys, turns Shift+Tab into Tab and mouse reports into Alt+[, and garbles the
panel unless the player's standard output is a pipe. So this run pipes the
output through cat and uses only Tab, Enter and Ctrl+C; the keys, the mouse
and the drawing in a real console are not checked here.

Run by scripts/test-windows.sh, with SONGDECK_EXE and WINEPREFIX set."""

import os
import shutil
import tempfile
import time
import unittest

from harness import SoundServer, Terminal, panel_of, write_tone

EXE = os.environ.get("SONGDECK_EXE", "songdeck.exe")

# Two names that are not ASCII and one that is, so that whichever order Wine
# lists them in, the song Play starts first has a name that is not ASCII.
SONGS = {"Café – Nuit.wav": 440.0, "Étude ☕.wav": 660.0, "Zebra.wav": 880.0}
# write_tone's sine at amplitude 0.5, at the start volume of 50 %.
EXPECTED_RMS = 0.5 / 2 ** 0.5 * 0.5


class WindowsSmoke(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="songdeck-win-smoke-")
        os.mkdir(os.path.join(self.folder, "songs"))
        for name, frequency in SONGS.items():
            write_tone(os.path.join(self.folder, "songs", name), frequency, seconds=20)
        self.server = SoundServer()
        self.addCleanup(self.server.close)
        self.server.start_recording()
        # The player's own status is noted before its output pipe ends. Ctrl+C
        # reaches the whole pipeline as SIGINT: the group that notes the status
        # traps it, and cat ignores it, so that only the player acts on it.
        self.terminal = Terminal(
            self.folder, self.server.env, width=80, height=40, wrapper="{ trap : INT; wine",
            player=EXE,
            args="2> .player-stderr; echo $? > .player-status; } | (trap '' INT; exec cat)")
        self.addCleanup(self.terminal.close)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_panel_tab_tab_enter_plays_the_first_song_and_ctrl_c_ends(self):
        lines = self.terminal.wait_for_panel(len(SONGS), timeout=60)
        menu = [line.strip("│ >") for line in panel_of(lines)[1:1 + len(SONGS)]]
        self.assertEqual(sorted(menu), sorted("songs/" + name for name in SONGS), "\n".join(lines))
        first = menu[0][len("songs/"):]
        self.assertFalse(first.isascii(), first)

        self.assertLess(self.server.recent(0.5)[0], 0.001, "sound before Play")
        self.terminal.keys("Tab", "Tab", "Enter")
        deadline = time.monotonic() + 10
        while self.server.recent(0.5)[0] < EXPECTED_RMS / 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        rms, frequency = self.server.recent(0.5)
        print("\nfirst song %r: heard RMS %.4f (expected %.4f), %.1f Hz (expected %.1f)"
              % (first, rms, EXPECTED_RMS, frequency, SONGS[first]))
        self.assertAlmostEqual(rms, EXPECTED_RMS, delta=EXPECTED_RMS * 0.05)
        self.assertAlmostEqual(frequency, SONGS[first], delta=SONGS[first] * 0.02)

        self.terminal.keys("C-c")
        path = os.path.join(self.folder, ".player-status")
        deadline = time.monotonic() + 20
        while not (os.path.exists(path) and self.terminal.note(".player-status").strip()):
            self.assertLess(time.monotonic(), deadline,
                            "the player did not end:\n" + "\n".join(self.terminal.screen()))
            time.sleep(0.1)
        self.assertEqual(int(self.terminal.note(".player-status")), 0,
                         self.terminal.note(".player-stderr"))


if __name__ == "__main__":
    unittest.main()

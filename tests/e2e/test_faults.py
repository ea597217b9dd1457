"""Signals, a vanishing sound server or song folder, tiny windows and random
input, with songs playing."""

import os
import random
import shutil
import signal
import tempfile
import time
import unittest

from harness import SINK, SoundServer, Terminal, panel_of, write_tone

NAMES = ["one.wav", "two.wav", "three.wav"]


def wait_gone(pid, timeout=3.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        # A zombie has ended too.
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().split(") ")[1].startswith("Z"):
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


def status_line(lines):
    """The text of the panel's last line inside its border."""
    panel = panel_of(lines)
    return panel[-2][1:-1].strip() if len(panel) > 2 else None


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.server = SoundServer()
        self.addCleanup(lambda: self.server.close())
        self.folder = tempfile.mkdtemp(prefix="songdeck-faults-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        songs = os.path.join(self.folder, "songs")
        os.mkdir(songs)
        for i, name in enumerate(NAMES):
            write_tone(os.path.join(songs, name), 440.0 + 110 * i, 20.0)

    def start_playing(self, width=80, height=40):
        term = Terminal(self.folder, self.server.env, width=width, height=height)
        self.addCleanup(term.close)
        term.wait_for_panel(len(NAMES))
        term.keys("Tab", "Tab", "Enter")
        time.sleep(0.3)
        return term

    def assert_clean_end(self, term):
        self.assertEqual(term.exit_status(), 0)
        self.assertEqual(term.note(".stty-before"), term.note(".stty-after"))

    def test_sigterm_while_playing_ends_and_restores_the_terminal(self):
        term = self.start_playing()
        player = term.player_pid()
        os.kill(player, signal.SIGTERM)
        self.assertTrue(wait_gone(player, 2.0))
        self.assert_clean_end(term)

    def test_closing_the_terminal_window_ends_the_player(self):
        term = self.start_playing()
        player = term.player_pid()
        term.tmux("kill-session", "-t", "player")
        self.assertTrue(wait_gone(player, 2.0), "the player outlived its terminal")

    def test_sound_server_dying_leaves_the_panel_working(self):
        term = self.start_playing()
        self.server.process.kill()
        self.server.process.wait()
        time.sleep(0.5)
        term.keys("BTab", "BTab", "Down")
        term.wait_for(lambda lines: panel_of(lines)[2].startswith("│> "), what="the selection")
        term.keys("Enter")
        self.assert_clean_end(term)

    # The sound system failing under the player, each case judged at the
    # sink and on the screen. Play starts the menu's first song, heard at
    # the slider's 50 %.
    def test_sound_system_faults(self):
        def server_killed(case, term):
            self.server.kill()
            no_sound_line(case, term, "no sound server")
            # The panel and its state still work with nothing to play on.
            term.keys("Tab", "Enter", "BTab", "Enter")
            no_sound_line(case, term, "no sound server")

        def server_restarted(case, term):
            self.server.kill()
            no_sound_line(case, term, "no sound server")
            self.server.start()
            self.server.start_recording()
            # With no key pressed, the song goes on where it was.
            heard(case, timeout=10)
            term.wait_for(lambda lines: status_line(lines) == "", what="the line gone (%s)" % case)

        def sink_unloaded(case, term):
            self.assertIsNotNone(self.server.not_heard(self.first_song_hz, 0.5, timeout=1),
                                 "%s: the other sink's music on this one" % case)
            self.server.pactl("unload-module", self.other_sink)
            heard(case)
            self.assertEqual(status_line(term.screen()), "", case)

        def default_changed(case, term):
            heard(case)
            self.server.pactl("set-default-sink", "songdeck_other")
            playing_on(case, "songdeck_other")
            # The recorder followed the default too; one started now stays.
            self.server.stop_recording()
            self.server.start_recording()
            silent(case)
            self.server.pactl("set-default-sink", SINK)
            heard(case)
            self.assertEqual(status_line(term.screen()), "", case)

        def server_appears(case, term):
            heard(case, timeout=10)
            term.wait_for(lambda lines: status_line(lines) == "", what="the line gone (%s)" % case)

        def heard(case, timeout=5.0):
            failure = self.server.not_heard(self.first_song_hz, 0.5, timeout)
            self.assertIsNone(failure, "%s: %s" % (case, failure))

        def playing_on(case, sink):
            """Waits until the server has moved the player's stream to `sink`."""
            deadline = time.monotonic() + 5
            while True:
                playing = self.server.sinks_playing()
                if playing == [sink]:
                    return
                self.assertLess(time.monotonic(), deadline,
                                "%s: the stream is not on %s: %s" % (case, sink, playing))
                time.sleep(0.1)

        def silent(case):
            failure = self.server.not_silent()
            self.assertIsNone(failure, "%s: %s" % (case, failure))

        def no_sound_line(case, term, reason):
            term.wait_for(lambda lines: status_line(lines).startswith("No sound: " + reason),
                          timeout=5, what="the no-sound line (%s)" % case)

        # (name, server running at start, another sink as default, fault)
        cases = [
            ("server killed", True, False, server_killed),
            ("server killed and restarted", True, False, server_restarted),
            ("sink unloaded", True, True, sink_unloaded),
            ("default changed", True, False, default_changed),
            ("no device at start, then a server appears", False, False, server_appears),
        ]
        for name, running, other_default, fault in cases:
            with self.subTest(name):
                self.server.close()
                self.server = SoundServer(start=running)
                self.other_sink = None
                if running:
                    self.server.start_recording()
                    self.other_sink = self.server.add_null_sink("songdeck_other")
                    self.server.pactl("set-default-sink",
                                      "songdeck_other" if other_default else SINK)
                # Standard error on the terminal, as a user runs it: nothing
                # but the panel may show.
                term = Terminal(self.folder, self.server.env, stderr_to_file=False)
                try:
                    lines = term.wait_for_panel(len(NAMES))
                    first = panel_of(lines)[1][1:-1].strip()[len("> songs/"):]
                    self.first_song_hz = 440.0 + 110 * NAMES.index(first)
                    if not running:
                        no_sound_line(name, term, "no sound server")
                    term.keys("Tab", "Tab", "Enter")  # Play
                    if not running:
                        self.server.start()
                        self.server.start_recording()
                    fault(name, term)
                    lines = term.screen()
                    panel = panel_of(lines)
                    self.assertEqual([line for line in lines if line.strip() and line not in panel],
                                     [], name)
                    term.keys("C-c")
                    self.assert_clean_end(term)
                finally:
                    term.close()
                    if os.path.exists(os.path.join(self.folder, ".status")):
                        os.remove(os.path.join(self.folder, ".status"))

    def test_standard_error_keeps_the_libraries_own_words(self):
        # "songdeck 2> log": the panel's line in plain words, the log the
        # libraries' own, once for each new line rather than at every retry.
        refused = "songdeck: no sound from PulseAudio: Connection refused"

        def no_server_line(lines):
            return (status_line(lines) or "").startswith("No sound: no sound server")

        def logged():
            return term.note(".stderr").decode(errors="replace").splitlines()

        self.server.close()
        self.server = SoundServer(start=False)
        term = Terminal(self.folder, self.server.env)
        self.addCleanup(term.close)
        term.wait_for(no_server_line, timeout=5, what="the no-sound line")
        time.sleep(5)  # two more tries, 2 and 4 s apart
        self.assertEqual(logged().count(refused), 1, logged())
        alsa = [line for line in logged() if line.startswith("songdeck: no sound from ALSA: ")]
        self.assertEqual(len(alsa), 1, logged())
        self.assertGreater(len(alsa[0]), len("songdeck: no sound from ALSA: "), logged())
        # The server comes and goes: the line goes and comes back, and the
        # log says why again.
        self.server.start()
        term.wait_for(lambda lines: status_line(lines) == "", timeout=10, what="the line gone")
        self.server.kill()
        term.wait_for(no_server_line, timeout=5, what="the no-sound line again")
        time.sleep(0.5)
        self.assertEqual(logged().count(refused), 2, logged())
        term.keys("C-c")
        self.assert_clean_end(term)

    def test_song_folder_removed_while_running_changes_nothing(self):
        term = self.start_playing()
        before = panel_of(term.screen())
        shutil.rmtree(os.path.join(self.folder, "songs"))
        term.keys("Enter")  # Play again: the song is in memory
        time.sleep(0.3)
        self.assertEqual(panel_of(term.screen())[1:4], before[1:4])
        term.keys("BTab", "BTab", "Enter")
        self.assert_clean_end(term)

    def test_tiny_window_and_back(self):
        term = self.start_playing()
        term.resize(20, 10)
        time.sleep(0.5)
        term.keys("Down", "Up")
        term.resize(80, 40)
        term.wait_for(lambda lines: "╭" + "─" * 78 + "╮" in lines, what="a full frame")
        term.keys("C-c")
        self.assert_clean_end(term)

    def test_random_keys_and_mouse_reports(self):
        seed = int(os.environ.get("SONGDECK_FUZZ_SEED", time.time_ns() % 1_000_000))
        print("\nrandom input seed: %d (replay with SONGDECK_FUZZ_SEED=%d)" % (seed, seed))
        rng = random.Random(seed)
        # Everything but what quits or suspends on purpose (Enter on the menu,
        # Ctrl+C, Ctrl+Z, Ctrl+\).
        keys = ["Up", "Down", "Left", "Right", "Tab", "BTab", "Home", "End", "PPage", "NPage",
                "Escape", "BSpace", "DC", "IC", "F1", "F5", "F12", "Space", "a", "j", "k", "q",
                "1", "%", "é", "C-a", "C-l", "M-x"]
        term = self.start_playing()
        player = term.player_pid()
        for _ in range(3000):
            if rng.random() < 0.6:
                term.keys(rng.choice(keys), pause=0)
            else:
                button = rng.choice([0, 1, 2, 32, 34, 35, 64, 65])  # press, drag, move, wheel
                x, y = rng.randint(1, 80), rng.randint(1, 40)
                term.type_raw("\x1b[<%d;%d;%d%s" % (button, x, y, rng.choice("Mm")))
        time.sleep(0.5)
        self.assertFalse(os.path.exists(os.path.join(self.folder, ".status")),
                         "the player ended under random input (seed %d)" % seed)
        self.assertFalse(wait_gone(player, 0.1))
        lines = term.wait_for_panel(len(NAMES))
        self.assertEqual(len(panel_of(lines)), len(NAMES) + 13)
        term.keys("C-c")
        self.assert_clean_end(term)


if __name__ == "__main__":
    unittest.main()

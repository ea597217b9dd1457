"""The player as a user meets it: a real terminal, a real sound server."""

import array
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (EMULATOR, RATE, SINK, SONGDECK, FloatRecorder, SoundServer, Terminal, is_root,
                     panel_of, player_for_anyone, sine_fit, write_tone, write_wav)

MA_UNAVAILABLE = -22
TONES = {"low.wav": 440.0, "middle.wav": 660.0, "high.wav": 990.0}
server = None
VALGRIND = ("valgrind --error-exitcode=99 --leak-check=full "
            "--errors-for-leak-kinds=definite,indirect --log-file=.valgrind")


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import tone_breaks  # noqa: E402


def write_counter(path, seconds):
    """A song whose frame n holds n % 65535 + 1, read as unsigned."""
    write_wav(path, ((n % 65535 + 1) - ((n % 65535 + 1) >= 32768) * 65536
                     for n in range(int(RATE * seconds))))


def song_pieces(left):
    """The frames of a counter song heard, in pieces: (the silent frames
    before the piece, its song frames), a new piece after silence or
    wherever a frame does not follow the one before."""
    pieces, silence, before = [], 0, None
    for value in left:
        if value == 0:
            silence += 1
            continue
        frame = value - 1
        if before is None or silence or (frame - before) % 65535 != 1:
            pieces.append((silence, []))
        pieces[-1][1].append(frame)
        before, silence = frame, 0
    return pieces


def setUpModule():
    global server
    server = SoundServer()
    try:
        server.start_recording()
    except BaseException:
        server.close()
        raise


def tearDownModule():
    server.close()


class PlayerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="songdeck-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.mkdir(os.path.join(self.folder, "songs"))
        for name, frequency in TONES.items():
            write_tone(os.path.join(self.folder, "songs", name), frequency)
        # The menu lists the folder in the order the file system gives.
        self.names = os.listdir(os.path.join(self.folder, "songs"))

    def start(self, width=80, songs=3, args="", env=None):
        self.term = Terminal(self.folder, env or server.env, width=width, args=args)
        self.addCleanup(self.term.close)
        return panel_of(self.term.wait_for_panel(songs))

    def assert_heard(self, frequency, gain, timeout=5.0):
        failure = server.not_heard(frequency, gain, timeout)
        if failure:
            self.fail(failure)

    def assert_silent(self, timeout=3.0):
        failure = server.not_silent(timeout)
        if failure:
            self.fail(failure)

    def test_first_frame_then_enter_on_the_menu_ends_without_playing(self):
        # Arguments change nothing.
        panel = self.start(args="--help -v 'other folder/' songs")
        self.assertEqual(len(panel), 16)
        self.assertEqual(panel[0], "╭" + "─" * 78 + "╮")
        for i, name in enumerate(self.names):
            marker = "> " if i == 0 else "  "
            self.assertEqual(panel[1 + i], "│" + (marker + "songs/" + name).ljust(78) + "│")
        self.assertTrue(panel[4].startswith("│Volume:["))
        self.assertEqual(panel[6], "││Play" + " " * 72 + "││")
        self.assertEqual(panel[14], "│" + " " * 78 + "│")

        self.term.keys("Down", "Down", "Enter")
        self.assertEqual(self.term.exit_status(), 0)
        self.assert_silent()
        # The last frame stays, with the third line selected, and the cursor
        # stands below it.
        lines = self.term.screen()
        self.assertEqual(lines[3], "│" + ("> songs/" + self.names[2]).ljust(78) + "│")
        self.assertEqual(self.term.cursor_row(), 16)
        self.assertEqual(self.term.note(".stty-before"), self.term.note(".stty-after"))
        self.assertEqual(self.term.note(".stderr"), b"")

    def test_keyboard_user_plays_the_chosen_song_at_the_slider_level(self):
        self.start()
        self.term.keys("Down", "Tab", "Tab", "Enter")
        self.assert_heard(TONES[self.names[1]], 0.5)

        self.term.keys("Tab", "Enter")
        self.assert_silent()

        self.term.keys("BTab", "BTab")
        self.term.keys(*["Right"] * 30, pause=0.02)
        self.term.keys("Tab", "Enter")
        # Play resumes the same song, now at 80 %.
        self.assert_heard(TONES[self.names[1]], 0.8)
        self.term.keys("C-c")
        self.assertEqual(self.term.exit_status(), 0)

    def test_sound_server_holds_a_deep_queue_and_rests_while_nothing_plays(self):
        # What PulseAudio grants the player's stream, from its own log: the
        # whole latency of the stream. A second of it lets a stalled player
        # lose nothing; a change takes back what is queued, so Stop and the
        # volume are heard at once all the same.
        with open(server.log_path, errors="replace") as log:
            log.seek(0, os.SEEK_END)
            self.start()
            # Nothing plays yet: the stream is corked, so the sink may sleep.
            self.assertEqual(self.corked(), ["yes"])
            self.term.keys("Tab", "Tab", "Enter")
            self.assert_heard(TONES[self.names[0]], 0.5)
            self.assertEqual(self.corked(), ["no"])
            granted = [float(line.split("Final latency ")[1].split()[0]) for line in log
                       if "Final latency" in line and "+ 2*" in line]
        self.assertEqual(len(granted), 1, "one playback stream, the player's")
        self.assertGreaterEqual(granted[0], 1000.0)
        self.term.keys("Tab", "Enter")  # Stop
        self.assert_silent()
        self.assertEqual(self.corked(), ["yes"])
        self.term.keys("BTab", "Enter")  # Play
        self.assert_heard(TONES[self.names[0]], 0.5)
        self.term.keys("C-c")
        self.assertEqual(self.term.exit_status(), 0)

    def corked(self):
        """Whether each of the server's playback streams is corked."""
        return [line.split(":", 1)[1].strip() for line in server.pactl("list", "sink-inputs")
                .splitlines() if line.strip().startswith("Corked:")]

    def test_stop_play_and_reset_at_the_sink_skip_and_repeat_nothing(self):
        # A song whose frame n holds n % 65535 + 1 (never 0) tells at the
        # sink which of its frames each frame heard was. The recorder here
        # asks for 2 ms, so the null sink keeps only that much ahead: the
        # rewinds that Stop, Play and Reset make PulseAudio do show at its
        # monitor only as far as the recorder had not yet taken what they
        # replace, and cmus's show the same way. So each frame below is
        # judged within 5 ms. A fault here shows every time; a busy machine
        # may make the server drop a period now and then, so the best of
        # three runs is judged.
        write_counter(os.path.join(self.folder, "songs", self.names[0]), seconds=60)
        failures = []
        for run in range(3):
            failure = self.counter_run(os.path.join(self.folder, ".monitor-%d" % run))
            if failure is None:
                return
            failures.append(failure)
        self.fail("every run went wrong:\n" + "\n".join(failures))

    def counter_run(self, recording):
        """Play, Stop, Play and Reset on the counter song: None when the
        sink heard what it should, else what it heard instead."""
        recorder = subprocess.Popen(
            ["parec", "--device=%s.monitor" % SINK, "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=2", "--raw", recording], env=server.env)
        try:
            self.start()
            self.term.keys("Tab")
            self.term.keys(*["Right"] * 50, pause=0.02)  # 100 %: the samples untouched
            self.term.keys("Tab", "Enter")  # Play
            time.sleep(1.5)
            self.term.keys("Tab", "Enter")  # Stop
            time.sleep(1.0)
            self.term.keys("BTab", "Enter")  # Play again
            time.sleep(1.5)
            self.term.keys("Tab", "Tab", "Enter")  # Reset
            time.sleep(1.0)
            with open(recording, "rb") as raw:
                pieces = song_pieces(array.array("H", raw.read()[:-4])[::2])
            self.term.keys("C-c")
            self.assertEqual(self.term.exit_status(), 0)
            self.term.close()
        finally:
            recorder.terminate()
            recorder.wait()

        slack = RATE * 5 // 1000
        shown = [(silence, frames[0], frames[-1], len(frames)) for silence, frames in pieces]
        if not pieces or pieces[0][1][0] > slack:
            return "the first Play does not start the song: %s" % shown
        stops = [i for i, (silence, _) in enumerate(pieces) if i > 0 and silence > RATE // 2]
        if stops != [1]:
            return "the song does not play on until Stop, then stay silent: %s" % shown
        gone_on = (pieces[1][1][0] - pieces[0][1][-1] - 1) % 65535
        if min(gone_on, 65535 - gone_on) > slack:
            return "Play does not go on from the frame after the last one heard: %s" % shown
        # Reset: back to the song's first frame, and on from there to the end.
        resets = [i for i, (_, frames) in enumerate(pieces) if i > 1 and frames[0] <= slack]
        if len(resets) != 1 or resets[0] != len(pieces) - 1:
            return "not one Reset to the first frame, played on: %s" % shown
        if any(len(frames) > slack for _, frames in pieces[2:resets[0]]):
            return "more than what a rewind leaves between Play and Reset: %s" % shown
        return None

    def test_song_playing_on_through_changes_to_another_is_unbroken(self):
        # Two songs at once (Stop on a song that is not the one Play last
        # started, then Play): the other song's Play, Stop and Reset take
        # back what is queued and mix it again, and the 997 Hz tone that
        # plays on through them must not break, skip or click. The other
        # song is silence, so that the tone alone is judged. A fault here
        # breaks the tone every time; a busy machine may make the server
        # drop a period now and then, so the best of three runs is judged.
        songs = os.path.join(self.folder, "songs")
        for name in os.listdir(songs):
            os.remove(os.path.join(songs, name))
        write_tone(os.path.join(songs, "tone.wav"), tone_breaks.TONE_HZ, seconds=30)
        write_tone(os.path.join(songs, "quiet.wav"), 440, seconds=30, amplitude=0.0)
        tone_line = os.listdir(songs).index("tone.wav")
        to_tone, to_quiet = ("Down", "Up") if tone_line else ("Up", "Down")
        runs = []
        for _ in range(3):
            start = os.path.getsize(server.recording)
            self.start(songs=2)
            if tone_line:
                self.term.keys(to_tone)
            self.term.keys("Tab", "Tab", "Enter")  # Play the tone
            time.sleep(0.6)
            self.term.keys("BTab", "BTab", to_quiet, "Tab", "Tab", "Tab", "Enter")  # Stop
            time.sleep(0.6)
            for keys in (("BTab", "Enter"),  # Play: two songs
                         ("Tab", "Enter"),  # Stop the quiet one
                         ("BTab", "Enter"),  # Play it again
                         ("Tab", "Tab", "Enter")):  # Reset it
                self.term.keys(*keys)
                time.sleep(0.6)
            with open(server.recording, "rb") as raw:
                raw.seek(start // 4 * 4)
                left = array.array("h", raw.read()[:-4])[::2]
            self.term.keys("C-c")
            self.assertEqual(self.term.exit_status(), 0)
            self.term.close()
            found = tone_breaks.breaks(left.tolist())
            self.assertIsNotNone(found, "the tone was never heard")
            count, lost, first = found
            tone = [x / 32768 for x in left[first + RATE // 10:]]
            sinad = min(sine_fit(tone[i:i + RATE // 4], tone_breaks.TONE_HZ, RATE)[0]
                        for i in range(0, len(tone) - RATE // 4, RATE // 4))
            runs.append((count, lost, sinad))
            if count == 0 and sinad >= 70:
                return
        self.fail("the tone broke in every run: (breaks, ms lost, least SINAD of a "
                  "quarter second in dB) %s" % runs)

    def test_volume_at_the_sink_is_linear_in_the_slider(self):
        # The level of the whole mix is the slider's percentage, exactly,
        # and the sink's own volume is left as it was. A sink with flat
        # volumes is turned down first: a stream's volume above the sink's
        # would raise it.
        flat = SoundServer(flat_volumes=True)
        self.addCleanup(flat.close)
        flat.start_recording()
        flat.pactl("set-sink-volume", SINK, "60%")
        for sink, sink_volume in ((server, "100%"), (flat, "60%")):
            with self.subTest(flat_volumes=sink is flat):
                self.start(env=sink.env)
                self.term.keys("Tab", "Tab", "Enter", "BTab")  # Play, then on the volume
                levels = {}
                for percent, keys in ((100, ["Right"] * 50), (50, ["Left"] * 50),
                                      (10, ["Left"] * 40)):
                    self.term.keys(*keys, pause=0.02)
                    levels[percent] = self.settled_level(sink)
                self.assertAlmostEqual(20 * math.log10(levels[50] / levels[100]), -6.02,
                                       delta=0.05)
                self.assertAlmostEqual(20 * math.log10(levels[10] / levels[100]), -20.0,
                                       delta=0.05)
                if sink is server:
                    self.assertAlmostEqual(levels[100], 0.5 / math.sqrt(2), delta=0.005)
                self.assertIn(" %s " % sink_volume, sink.pactl("get-sink-volume", SINK),
                              "the sink's own volume moved")
                self.term.keys("C-c")
                self.assertEqual(self.term.exit_status(), 0)
                self.term.close()

    def settled_level(self, sink):
        """The sink's RMS once two readings a quarter second apart agree."""
        deadline = time.monotonic() + 5
        before = sink.recent()[0]
        while True:
            time.sleep(0.25)
            now = sink.recent()[0]
            if abs(now - before) <= now * 0.0005 or time.monotonic() > deadline:
                return now
            before = now

    def test_mouse_click_on_stop_silences_the_song(self):
        panel = self.start()
        self.term.keys("Tab", "Tab", "Enter")
        self.assert_heard(TONES[self.names[0]], 0.5)
        stop_row = next(i for i, line in enumerate(panel) if line.startswith("││Stop"))
        self.term.click(4, stop_row)
        self.assert_silent()
        self.term.keys("C-c")
        self.assertEqual(self.term.exit_status(), 0)

    def test_ctrl_c_while_playing_restores_the_terminal(self):
        self.start()
        self.term.keys("Tab", "Tab", "Enter")
        self.assert_heard(TONES[self.names[0]], 0.5)
        self.term.keys("C-c")
        self.assertEqual(self.term.exit_status(), 0)
        self.assert_silent()
        self.assertEqual(self.term.note(".stty-before"), self.term.note(".stty-after"))
        self.assertEqual(self.term.note(".stderr"), b"")

    def test_resize_draws_the_panel_at_the_new_width(self):
        self.start(width=80)
        self.term.resize(60, 40)
        self.term.wait_for(lambda lines: "╭" + "─" * 58 + "╮" in lines, what="a 60-column frame")
        self.term.resize(100, 40)
        self.term.wait_for(lambda lines: "╭" + "─" * 98 + "╮" in lines, what="a 100-column frame")
        self.term.keys("C-c")
        self.assertEqual(self.term.exit_status(), 0)

    @unittest.skipIf(EMULATOR, "valgrind cannot check a program that qemu-user runs")
    def test_whole_run_under_valgrind_is_clean(self):
        self.term = Terminal(self.folder, server.env, wrapper=VALGRIND)
        self.addCleanup(self.term.close)
        self.term.wait_for_panel(3, timeout=60)
        self.term.keys("Tab", "Tab", "Enter", pause=0.5)
        time.sleep(2)
        self.term.keys("Tab", "Enter", "Tab", "Tab", "Enter", pause=0.5)
        status = self.term.exit_status(timeout=60)
        report = self.term.note(".valgrind").decode(errors="replace")
        self.assertEqual(status, 0, report)
        self.assertIn("ERROR SUMMARY: 0 errors", report)

    @unittest.skipIf(EMULATOR, "qemu-user needs threads of its own, which the process limit denies")
    def test_engine_failure_is_the_exit_status_and_nothing_else_happens(self):
        # With no thread to spare the audio engine cannot start. The folder
        # has no songs/, so a status of 1 would show that it was read. The
        # player is the child itself, with no wrapper whose status could
        # pass for its own; root is not bound by the process limit, so as
        # root the child becomes nobody first.
        shutil.rmtree(os.path.join(self.folder, "songs"))
        player, as_nobody = SONGDECK, {}
        if is_root():
            os.chmod(self.folder, 0o777)
            player = player_for_anyone()
            self.addCleanup(shutil.rmtree, os.path.dirname(player), True)
            as_nobody = dict(user="nobody", group="nogroup", extra_groups=[])
        # No sound server answers it: ALSA's PulseAudio plugin, which the
        # engine tries after its own PulseAudio backend, would wait for ever
        # for the thread it could not start.
        no_server = dict(os.environ, PULSE_SERVER="unix:" + os.path.join(self.folder, "none"))
        run = subprocess.run(
            [player], cwd=self.folder, capture_output=True, env=no_server, timeout=30,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, (1, 1)), **as_nobody)
        if run.stderr.startswith(b"qemu: qemu_thread_create"):
            # An ARM system emulated on another machine, through binfmt_misc:
            # qemu-user needs a thread of its own before the player runs.
            self.skipTest("qemu-user needs threads of its own, which the process limit denies")
        # miniaudio's result for a device backend it cannot start, as an
        # exit status (the low byte of a negative code).
        self.assertEqual(run.returncode, MA_UNAVAILABLE & 0xFF, run.stderr.decode(errors="replace"))
        self.assertEqual(run.stdout, b"")
        self.assertNotIn(b"songdeck", run.stderr)

    def test_missing_song_folder_is_explained(self):
        shutil.rmtree(os.path.join(self.folder, "songs"))
        # Under valgrind, which would end with 99 on any error or leak (unless
        # the player is emulated, which valgrind cannot follow).
        self.term = Terminal(self.folder, server.env, wrapper="" if EMULATOR else VALGRIND)
        self.addCleanup(self.term.close)
        status = self.term.exit_status(timeout=60)
        report = "" if EMULATOR else self.term.note(".valgrind").decode(errors="replace")
        self.assertEqual(status, 1, report)
        message = self.term.note(".stderr").decode()
        self.assertEqual(message.count("\n"), 1)
        self.assertIn('"songs/"', message)
        self.assertIn("No such file or directory", message)
        self.assertIn("Run songdeck in a folder that holds a songs/ folder", message)
        self.assertEqual(panel_of(self.term.screen()), [])
        self.assertEqual(self.term.note(".stty-before"), self.term.note(".stty-after"))


if __name__ == "__main__":
    unittest.main()


class ConvertedSongTest(unittest.TestCase):
    """A CD-rate song on a 48 kHz device, as on most desktops with PipeWire
    and most Windows devices: the player converts it to the device's rate,
    and the sink gets the song's tone clean. Linear interpolation gave it a
    SINAD of 20 dB with a 10 kHz tone."""

    def test_cd_rate_song_reaches_a_48_khz_sink_clean(self):
        sink = SoundServer(rate=48000, sample_format="float32le")
        self.addCleanup(sink.close)
        folder = tempfile.mkdtemp(prefix="songdeck-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.mkdir(os.path.join(folder, "songs"))
        # 16-bit at -6 dBFS, 44.1 kHz: its own limit is a SINAD of 92 dB.
        write_tone(os.path.join(folder, "songs", "treble.wav"), 10000)
        recorder = FloatRecorder(sink)
        self.addCleanup(recorder.close)
        term = Terminal(folder, sink.env)
        self.addCleanup(term.close)
        term.wait_for_panel(1)
        term.keys("Tab", "Tab", "Enter")

        # The latest quarter of a second is judged until it is clean, within
        # a deadline: a period the server drops on a busy machine spoils
        # only the windows that hold it.
        frames = 12000
        expected = 0.5 * 0.5  # the song's level at the slider's 50 %
        deadline = time.monotonic() + 10
        heard = None
        while True:
            left = recorder.latest(frames)
            if len(left) == frames:
                heard = sine_fit(left, 10000, 48000)
                if heard[0] >= 85 and abs(20 * math.log10(heard[1] / expected)) <= 0.1:
                    break
            if time.monotonic() > deadline:
                self.fail("no quarter second at 10 kHz with a SINAD of 85 dB and the level "
                          "within 0.1 dB; the last: %s" % (
                              "SINAD %.1f dB, amplitude %.4f for %.4f" % (heard + (expected,))
                              if heard else "nothing recorded"))
            time.sleep(0.2)
        term.keys("C-c")
        self.assertEqual(term.exit_status(), 0)

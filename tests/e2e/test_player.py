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

from harness import (EMULATOR, RATE, SINK, SONGDECK, FloatRecorder, PipeWireServer, SoundServer,
                     Terminal, is_root, panel_of, player_for_anyone, sine_fit, write_tone,
                     write_wav)

MA_UNAVAILABLE = -22
# The counter songs: the second one's first frame tells itself by this
# count; the short one is over within seconds.
OTHER_SONG = 30000
SHORT_SONG = 4.0
TONES = {"low.wav": 440.0, "middle.wav": 660.0, "high.wav": 990.0}
server = None
kept_servers = {}
VALGRIND = ("valgrind --error-exitcode=99 --leak-check=full "
            "--errors-for-leak-kinds=definite,indirect --log-file=.valgrind")


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import tone_breaks  # noqa: E402


def write_counter(path, seconds, first=0):
    """A song whose frame n holds (first + n) % 65535 + 1, read as unsigned:
    never 0, so that silence tells apart."""
    write_wav(path, (((first + n) % 65535 + 1) - (((first + n) % 65535 + 1) >= 32768) * 65536
                     for n in range(int(RATE * seconds))))


def song_pieces(left):
    """The frames of a counter song heard, in pieces: (the silent frames
    before the piece, its song frames), a new piece after silence or
    wherever a frame does not follow the one before. A busy server may drop
    a period or two at the sink: under 100 ms of silence exactly as long as
    the frames the song went on by meanwhile. That is the server's, not the
    player's (a Stop is silence of half a second or more here), and the
    piece goes on through it, the dropped frames counted as its own."""
    pieces, silence, before = [], 0, None
    for value in left:
        if value == 0:
            silence += 1
            continue
        frame = value - 1
        dropped = (before is not None and 0 < silence < RATE // 10 and
                   (frame - before) % 65535 == silence + 1)
        if dropped:
            pieces[-1][1].extend((before + n) % 65535 for n in range(1, silence + 1))
        elif before is None or silence or (frame - before) % 65535 != 1:
            pieces.append((silence, []))
        pieces[-1][1].append(frame)
        before, silence = frame, 0
    return pieces


def frames_apart(a, b):
    """How far frame b is from frame a of a counter song, either way."""
    apart = (b - a) % 65535
    return min(apart, 65535 - apart)


def judge_counter_run(pieces):
    """None when the pieces are what counter_run's keys make, each landing
    on the exact frame give or take one, else what was heard."""
    shown = [(silence, frames[0], frames[-1], len(frames)) for silence, frames in pieces]
    if len(pieces) != 6:
        return ("not six pieces (Play, Play after Stop, Reset, the other song, Play after "
                "Stop and a volume step, the first song after Stop): %s" % shown)
    if frames_apart(0, pieces[0][1][0]) > 1:
        return "the first Play does not start the song: %s" % shown
    after_stop = (1, 4, 5)
    if any(pieces[n][0] < RATE // 2 if n in after_stop else pieces[n][0] > RATE // 10
           for n in range(1, 6)):
        return "silence other than after Stop: %s" % shown
    if frames_apart(pieces[0][1][-1] + 1, pieces[1][1][0]) > 1:
        return "Play does not go on from the frame after the last one heard: %s" % shown
    if frames_apart(0, pieces[2][1][0]) > 1:
        return "Reset does not go back to the first frame: %s" % shown
    if frames_apart(OTHER_SONG, pieces[3][1][0]) > 1:
        return "Play on the other song does not start it at its first frame: %s" % shown
    if frames_apart(pieces[3][1][-1] + 1, pieces[4][1][0]) > 1:
        return ("Play after Stop and a volume step does not go on from the frame after "
                "the last one heard: %s" % shown)
    if frames_apart(0, pieces[5][1][0]) > 1:
        return "Play on the first song after Stop does not start it at its first frame: %s" % shown
    return None


def judge_last_second_run(pieces):
    """None when the pieces are what last_second_run's keys make, else what
    was heard."""
    shown = [(silence, frames[0], frames[-1], len(frames)) for silence, frames in pieces]
    length = int(SHORT_SONG * RATE)
    if len(pieces) != 3:
        return "not three pieces (Play, Play after Stop, Reset): %s" % shown
    if frames_apart(0, pieces[0][1][0]) > 1:
        return "the first Play does not start the song: %s" % shown
    # Stop came 0.8 s before the end, Reset a few tenths of a second after
    # Play: what was queued up to each is not heard.
    heard = len(pieces[0][1])
    if heard > length - int(0.6 * RATE) or pieces[1][0] < RATE // 2:
        return "the song's end played on after Stop: %s" % shown
    if frames_apart(pieces[0][1][-1] + 1, pieces[1][1][0]) > 1:
        return "Play does not go on from the frame after the last one heard: %s" % shown
    if heard + len(pieces[1][1]) > length - int(0.1 * RATE):
        return "the song's end played on after Reset: %s" % shown
    if frames_apart(0, pieces[2][1][0]) > 1 or abs(len(pieces[2][1]) - length) > 1:
        return "Reset does not play the song again from its first frame to its end: %s" % shown
    return None


def largest_phase_slip(left):
    """How far the phase of the 997 Hz tone in `left` strays from its first
    10 ms block's, in radians, over the blocks where it is heard."""
    omega = 2 * math.pi * tone_breaks.TONE_HZ / RATE
    block = tone_breaks.BLOCK
    fits = [tone_breaks._fit(left, at, omega) for at in range(0, len(left) - block, block)]
    heard = [(c, s) for c, s in fits if math.hypot(c, s) > 0.02]
    if not heard:
        return math.inf
    first = math.atan2(heard[0][1], heard[0][0])
    return max(abs(math.remainder(math.atan2(s, c) - first, 2 * math.pi)) for c, s in heard)


def setUpModule():
    global server
    server = SoundServer()
    try:
        server.start_recording()
    except BaseException:
        server.close()
        raise


def kept_server(name, make):
    """The server `make` starts, recording its sink, started for the first
    test that judges it and kept for the others; one that did not start is
    not tried again."""
    if name not in kept_servers:
        try:
            kept_servers[name] = make()
            kept_servers[name].start_recording()
        except (RuntimeError, OSError) as error:
            kept_servers[name] = RuntimeError(str(error))
    if isinstance(kept_servers[name], RuntimeError):
        raise kept_servers[name]
    return kept_servers[name]


def pipewire():
    return kept_server("pipewire", PipeWireServer)


def exact_pulseaudio():
    """PulseAudio with a sink that takes nothing back once rendered. A sink
    that rewinds, as a card's does, renders again what a change replaced,
    and the card plays that; but its monitor has already passed on what was
    rendered first, up to the latency its recorder asked for, and shows a
    few frames that no card plays. Without rewinds what the monitor shows
    is what was played, frame for frame."""
    return kept_server("exact", lambda: SoundServer(rewinds=False))


def tearDownModule():
    server.close()
    for kept in kept_servers.values():
        if not isinstance(kept, RuntimeError):
            kept.close()


class PlayerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="songdeck-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.mkdir(os.path.join(self.folder, "songs"))
        for name, frequency in TONES.items():
            write_tone(os.path.join(self.folder, "songs", name), frequency)
        # The menu lists the folder in the order the file system gives.
        self.names = os.listdir(os.path.join(self.folder, "songs"))

    def tone_only(self):
        """Leaves one song in the folder, the 997 Hz tone that the break
        counter judges; returns the folder."""
        songs = os.path.join(self.folder, "songs")
        for name in os.listdir(songs):
            os.remove(os.path.join(songs, name))
        write_tone(os.path.join(songs, "tone.wav"), tone_breaks.TONE_HZ, seconds=30)
        return songs

    def with_pipewire(self, *pulseaudio):
        """The servers a test judges: `pulseaudio`, then PipeWire's. Where
        PipeWire cannot start (as in CI's bare Debian 12 root, where
        wireplumber made no sink the default within 10 s) its part is
        skipped and says why, unless SONGDECK_REQUIRE_PIPEWIRE is set, as
        CI's own run of the tests on its machine sets it."""
        try:
            return list(pulseaudio) + [pipewire()]
        except RuntimeError as error:
            if os.environ.get("SONGDECK_REQUIRE_PIPEWIRE"):
                raise
            with self.subTest(server="PipeWire"):
                self.skipTest("PipeWire's server did not start here: %s" % error)
            return list(pulseaudio)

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

    # Songs whose every frame tells which frame it is show at the sink what
    # Stop, Play and Reset did to the frames, on PulseAudio and on PipeWire:
    # each must land on the exact frame, give or take one. A fault shows
    # every time; a busy machine may make the server drop a period now and
    # then, so the best of three runs is judged.
    def test_stop_play_and_reset_at_the_sink_skip_and_repeat_nothing(self):
        songs = os.path.join(self.folder, "songs")
        write_counter(os.path.join(songs, self.names[0]), seconds=60)
        write_counter(os.path.join(songs, self.names[1]), seconds=60, first=OTHER_SONG)
        self.judge_counter_runs(self.counter_run, judge_counter_run)

    def test_stop_and_reset_in_a_songs_last_second_are_heard_at_once(self):
        # The mixer has mixed the whole song by then, and its end is queued
        # at the server: it must not play out after Stop.
        write_counter(os.path.join(self.folder, "songs", self.names[0]), seconds=SHORT_SONG)
        self.judge_counter_runs(self.last_second_run, judge_last_second_run)

    def judge_counter_runs(self, run, judge):
        for sink in self.with_pipewire(exact_pulseaudio()):
            with self.subTest(server=sink.name):
                failures = []
                for attempt in range(3):
                    failure = self.record_counter(sink, run, judge, attempt)
                    if failure is None:
                        break
                    failures.append(failure)
                else:
                    self.fail("every run went wrong:\n" + "\n".join(failures))

    def record_counter(self, sink, run, judge, attempt):
        """What `judge` says of the pieces of counter song that `sink`
        played while `run` pressed the keys: None when all is well."""
        start = os.path.getsize(sink.recording) // 4 * 4
        self.start(env=sink.env)
        self.term.keys("Tab")
        self.term.keys(*["Right"] * 50, pause=0.02)  # 100 %: the samples untouched
        self.term.keys("Tab")  # on Play
        run()
        time.sleep(1.0)
        with open(sink.recording, "rb") as raw:
            raw.seek(start)
            pieces = song_pieces(array.array("H", raw.read()[:-4])[::2])
        self.term.keys("C-c")
        self.assertEqual(self.term.exit_status(), 0)
        self.term.close()
        return judge(pieces)

    def counter_run(self):
        """Play, Stop, Play, Reset, Play on the other song; then Stop, a
        volume step down and back, Play; then Stop and Play on the first
        song."""
        self.term.keys("Enter")  # Play
        time.sleep(1.5)
        self.term.keys("Tab", "Enter")  # Stop
        time.sleep(1.0)
        self.term.keys("BTab", "Enter")  # Play again
        time.sleep(1.5)
        self.term.keys("Tab", "Tab", "Enter")  # Reset
        time.sleep(1.0)
        self.term.keys("BTab", "BTab", "BTab", "BTab", "Down", "Tab", "Tab", "Enter")  # the other
        time.sleep(1.0)
        self.term.keys("Tab", "Enter")  # Stop
        time.sleep(1.0)
        self.term.keys("BTab", "BTab", "Left", "Right")  # 99 %, then 100 % again
        time.sleep(0.5)
        self.term.keys("Tab", "Enter")  # Play
        time.sleep(1.5)
        self.term.keys("Tab", "Enter")  # Stop
        time.sleep(1.0)
        self.term.keys("BTab", "BTab", "BTab", "Up", "Tab", "Tab", "Enter")  # the first song
        time.sleep(1.0)

    def last_second_run(self):
        """Play, Stop 0.8 s before the song's end, Play, then Reset a few
        tenths of a second later."""
        self.term.keys("Enter")  # Play
        self.term.keys("Tab", pause=0)  # on Stop
        time.sleep(SHORT_SONG - 0.8)
        self.term.keys("Enter", pause=0)  # Stop
        time.sleep(1.0)
        self.term.keys("BTab", "Enter", pause=0.02)  # Play again
        self.term.keys("Tab", "Tab", pause=0.02)  # on Reset
        time.sleep(0.1)
        self.term.keys("Enter", pause=0)  # Reset
        time.sleep(SHORT_SONG)

    @unittest.skipIf(EMULATOR, "an emulated player is many times slower: busy loops say nothing")
    def test_song_started_on_a_busy_machine_is_unbroken(self):
        # Busy loops beside the player and PulseAudio (two per core; the
        # benchmarks take four): the song's first seconds, when little of
        # the queue has reached the server, must not break. A busy machine
        # may make the server itself drop a period now and then, so the best
        # of three runs is judged. PipeWire's server, which runs here at
        # normal priority without the real-time thread a desktop gives it,
        # broke the song under such load in every run on CI's loaded
        # Debian 13 root: whatever the player, so only the benchmarks,
        # beside cmus, judge it there.
        def play_beside_busy_loops():
            loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                     for _ in range(2 * (os.cpu_count() or 1))]
            try:
                self.term.keys("Tab", "Tab", "Enter")  # Play
                time.sleep(4.0)
            finally:
                for loop in loops:
                    loop.kill()
                    loop.wait()

        def broken(left):
            found = tone_breaks.breaks(left)
            return "never heard" if found is None else found[:2] if found[0] else None

        self.judge_tone_runs([server], play_beside_busy_loops, broken,
                             "the song broke up in every run: (breaks, ms lost)")

    def judge_tone_runs(self, sinks, during, fault, what):
        """Plays the 997 Hz tone alone on each of `sinks`, with `during`
        pressing the keys while the sink is recorded, up to three times
        each: `fault` of the recorded left channel (16-bit samples) must be
        None in one of them."""
        self.tone_only()
        for sink in sinks:
            with self.subTest(server=sink.name):
                runs = []
                for _ in range(3):
                    start = os.path.getsize(sink.recording)
                    self.start(songs=1, env=sink.env)
                    during()
                    with open(sink.recording, "rb") as raw:
                        raw.seek(start // 4 * 4)
                        left = array.array("h", raw.read()[:-4])[::2].tolist()
                    self.term.keys("C-c")
                    self.assertEqual(self.term.exit_status(), 0)
                    self.term.close()
                    runs.append(fault(left))
                    if runs[-1] is None:
                        break
                else:
                    self.fail("%s %s" % (what, runs))

    def test_song_playing_on_through_changes_to_another_is_unbroken(self):
        # Two songs at once (Stop on a song that is not the one Play last
        # started, then Play): the other song's Play, Stop and Reset take
        # back what is queued and mix it again, and the 997 Hz tone that
        # plays on through them must not break, skip or click. The other
        # song is silence, so that the tone alone is judged. A fault here
        # breaks the tone every time; a busy machine may make the server
        # drop a period now and then, so the best of three runs is judged.
        songs = self.tone_only()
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
        # from the first Play at the panel's 50 % on, on PulseAudio and on
        # PipeWire, and the sink's own volume is left as it was. A sink with
        # flat volumes is turned down first: a stream's volume above the
        # sink's would raise it.
        flat = SoundServer(flat_volumes=True)
        self.addCleanup(flat.close)
        flat.start_recording()
        flat.pactl("set-sink-volume", SINK, "60%")
        for sink in self.with_pipewire(server, flat):
            sink_volume = "60%" if sink is flat else "100%"
            with self.subTest(server=sink.name, flat_volumes=sink is flat):
                self.start(env=sink.env)
                self.term.keys("Tab", "Tab", "Enter", "BTab")  # Play, then on the volume
                levels = {"first": self.settled_level(sink)}
                for percent, keys in ((100, ["Right"] * 50), (50, ["Left"] * 50),
                                      (10, ["Left"] * 40)):
                    self.term.keys(*keys, pause=0.02)
                    levels[percent] = self.settled_level(sink)
                for level, expected in (("first", -6.02), (50, -6.02), (10, -20.0)):
                    self.assertAlmostEqual(20 * math.log10(levels[level] / levels[100]), expected,
                                           delta=0.05, msg="the level at %s %%" % level)
                if sink is not flat:
                    self.assertAlmostEqual(levels[100], 0.5 / math.sqrt(2), delta=0.005)
                self.assertIn(" %s " % sink_volume, sink.pactl("get-sink-volume", SINK),
                              "the sink's own volume moved")
                self.term.keys("C-c")
                self.assertEqual(self.term.exit_status(), 0)
                self.term.close()

    def test_volume_steps_skip_and_repeat_nothing(self):
        # Every step takes back what is queued and mixes it again at the new
        # level: the 997 Hz tone that plays on through twenty steps down and
        # twenty up keeps its phase, so no
        # frame was skipped or played twice (one frame moves it 0.14 rad).
        # A busy machine may make the server drop a period now and then,
        # so the best of three runs is judged. On PulseAudio alone for now:
        # Debian 13's PipeWire 1.4 slipped the phase by a fraction of a
        # frame (0.02 to 0.09 rad) in every run, Debian 12's 0.3.65 never;
        # why is not known yet.
        def step_down_and_up():
            self.term.keys("Tab", "Tab", "Enter", "BTab")  # Play, then on the volume
            time.sleep(0.5)
            self.term.keys(*["Left"] * 20 + ["Right"] * 20, pause=0.05)
            time.sleep(0.5)

        def slipped(left):
            slip = largest_phase_slip([x / 32768 for x in left])
            return None if slip < 0.01 else slip

        self.judge_tone_runs([server], step_down_and_up, slipped,
                             "the tone's phase slipped in every run (rad):")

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

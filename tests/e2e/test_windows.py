"""songdeck.exe, the Windows build, under Wine with a private PulseAudio
null sink (Wine's WASAPI goes to PulseAudio), driven two ways.

WindowsConsole: console_driver.exe (tests/windows/console_driver.c) starts
the player in a Wine console of its own and types into the console's input
buffer what a Windows console delivers to a program in virtual terminal
input mode, as FTXUI sets it: each key and mouse report as KEY_EVENT records
whose characters spell its escape sequence. It also sends what a classic
console sends without that translation (MOUSE_EVENT) and on a resize
(WINDOW_BUFFER_SIZE_EVENT). Wine's console does not draw escape sequences as
Windows' does, so the player's output is drawn in tmux, which also answers
the player's question where the cursor is, as a Windows console does; the
answer is typed into the console like keys.

WindowsSmoke: the player in tmux through Wine's own Unix console, which
drops the character of arrow keys, turns Shift+Tab into Tab and mouse
reports into Alt+[, and garbles the panel unless the player's standard
output is a pipe: so it pipes the output through cat and uses only Tab,
Enter and Ctrl+C.

Run by scripts/ci/test-windows.sh, with SONGDECK_EXE, SONGDECK_CONSOLE_DRIVER
and WINEPREFIX set."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import wave

from harness import RATE, SoundServer, Terminal, panel_of, servers_report, write_tone

EXE = os.environ.get("SONGDECK_EXE", "songdeck.exe")
DRIVER = os.environ.get("SONGDECK_CONSOLE_DRIVER", "console_driver.exe")

# Two names that are not ASCII and one that is, so that whichever order Wine
# lists them in, the song Play starts first has a name that is not ASCII.
SONGS = {"Café – Nuit.wav": 440.0, "Étude ☕.wav": 660.0, "Zebra.wav": 880.0}

# The console songs: (pitch of the first FIRST_PART seconds, pitch after).
TWO_TONES = {"Café – Nuit.wav": (440.0, 550.0), "Étude ☕.wav": (660.0, 825.0),
             "Zebra.wav": (990.0, 1240.0)}
FIRST_PART = 4.0

# What a Windows console sends for each key in virtual terminal input mode.
KEYS = {"Up": "\x1b[A", "Down": "\x1b[B", "Right": "\x1b[C", "Left": "\x1b[D",
        "Tab": "\t", "BTab": "\x1b[Z", "Enter": "\r"}
# MOUSE_EVENT: dwButtonState and dwEventFlags.
LEFT_BUTTON, MOUSE_MOVED = 1, 1
EIGHTHS = "▏▎▍▌▋▊▉"


def write_two_tones(path, first, second, seconds=15.0):
    """A song whose pitch tells whether it plays from its start."""
    frames = b""
    for frequency, length in ((first, FIRST_PART), (second, seconds - FIRST_PART)):
        write_tone(path, frequency, length)
        with wave.open(path, "rb") as part:
            frames += part.readframes(part.getnframes())
    with wave.open(path, "wb") as song:
        song.setnchannels(2)
        song.setsampwidth(2)
        song.setframerate(RATE)
        song.writeframes(frames)


def windows_path(path):
    """A file's name for a Windows program under Wine, which maps the Unix
    root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def cells(line):
    """Each character of a line captured with its attributes (tmux
    capture-pane -e), as (character, bold, reverse)."""
    result, bold, reverse = [], False, False
    for codes, char in re.findall(r"\x1b\[([0-9;]*)m|(.)", line):
        if char:
            result.append((char, bold, reverse))
            continue
        for code in (codes or "0").split(";"):
            if code in ("", "0"):
                bold = reverse = False
            elif code == "1":
                bold = True
            elif code == "22":
                bold = False
            elif code == "7":
                reverse = True
            elif code == "27":
                reverse = False
    return result


class Panel:
    """What the panel shows, read off the screen: its rows, the control drawn
    focused, the menu line marked selected, and the volume its gauge draws.
    `complete` is false while a frame is only partly drawn."""

    def __init__(self, styled_lines, songs):
        rows = [cells(line) for line in styled_lines]
        text = ["".join(char for char, _, _ in row) for row in rows]
        self.lines = panel_of(text)
        gauge = None
        if len(self.lines) == songs + 13:
            gauge = re.fullmatch(r"│Volume:\[(.+)\]│", self.lines[songs + 1])
        # A row may still be empty in the middle of a redraw.
        self.complete = gauge is not None and all(
            line[:1] in ("│", "╰") and line[-1:] in ("│", "╯") for line in self.lines[1:])
        if not self.complete:
            return
        self.top = top = text.index(self.lines[0])
        self.menu = [line[3:].rstrip(" │") for line in self.lines[1:1 + songs]]
        marked = [i for i, line in enumerate(self.lines[1:1 + songs]) if line.startswith("│> ")]
        self.selected = marked[0] if len(marked) == 1 else marked
        self.slider_row = top + 1 + songs
        self.button_rows = {"Play": top + songs + 3, "Stop": top + songs + 6,
                            "Reset": top + songs + 9}
        focused = []
        if any(reverse for row in rows[top + 1:top + 1 + songs] for _, _, reverse in row):
            focused.append("menu")
        if all(bold for _, bold, _ in rows[self.slider_row][1:8]):
            focused.append("slider")
        for name, row in self.button_rows.items():
            if all(reverse for _, _, reverse in rows[row][2:2 + len(name)]):
                focused.append(name)
        self.focused = focused[0] if len(focused) == 1 else focused
        # The cells the gauge spans, and how much of them it fills.
        self.gauge = (gauge.start(1), gauge.end(1) - 1)
        fill = gauge.group(1)
        eighths = sum(EIGHTHS.index(c) + 1 for c in fill if c in EIGHTHS)
        self.volume = 100 * (fill.count("█") + eighths / 8) / len(fill)


class Screen:
    """A tmux pane that draws the bytes appended to `folder`/.output, as a
    terminal draws what a program writes, and appends what the terminal
    answers (such as where its cursor is) to .replies. The player starts
    below the line a user typed its name on, as in a console."""

    def __init__(self, folder, width, height):
        self.socket_dir = tempfile.mkdtemp(prefix="songdeck-tmux-")
        self.socket = os.path.join(self.socket_dir, "socket")
        for name in (".output", ".replies"):
            open(os.path.join(folder, name), "wb").close()
        script = ("cd '%s' && stty raw -echo && printf 'C:\\\\Music>songdeck.exe\\r\\n' && "
                  "{ tail -c +1 -f .output 2> /dev/null & } && exec cat >> .replies") % folder
        self.tmux("new-session", "-d", "-s", "screen", "-x", str(width), "-y", str(height),
                  "sh", "-c", script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def lines(self, styled=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if styled else []),
                         "-t", "screen").rstrip("\n").split("\n")

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "screen", "-x", str(width), "-y", str(height))

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.socket_dir, ignore_errors=True)


class ConsolePlayer:
    """songdeck.exe in a Wine console of its own, typed into by
    console_driver.exe, its output drawn by a Screen. The output goes to a
    file, which the screen reads at once; with to_console it goes to the
    console, as on Windows, and is read back from the console's buffer,
    which under Wine takes about a millisecond a byte."""

    def __init__(self, folder, env, width, height, songs, to_console=False):
        self.folder = folder
        self.songs = songs
        self.to_console = to_console
        self.replied = 0
        self.screen = Screen(folder, width, height)
        self.stderr = open(os.path.join(folder, ".stderr"), "wb")
        command = ["wine", DRIVER, str(width), str(height), windows_path(EXE)]
        if not to_console:
            command.append(".output")
        self.driver = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=self.stderr, text=True)

    def command(self, line):
        self.driver.stdin.write(line + "\n")
        self.driver.stdin.flush()
        answer = self.driver.stdout.readline()
        if not answer:
            raise AssertionError("the console driver ended" + self.diagnosis())
        return answer.rstrip("\n")

    def do(self, line):
        answer = self.command(line)
        if answer != "ok":
            raise AssertionError("%r: %s%s" % (line, answer, self.diagnosis()))

    def pump(self):
        """The player's output to the screen, and the screen's answers to
        the player."""
        if self.to_console:
            output = bytes.fromhex(self.command("output"))
            with open(os.path.join(self.folder, ".output"), "ab") as log:
                log.write(output)
        with open(os.path.join(self.folder, ".replies"), "rb") as replies:
            replies.seek(self.replied)
            answer = replies.read()
        if answer:
            self.replied += len(answer)
            self.do("keys " + answer.hex())

    def send(self, text):
        """`text` typed as the console delivers it: KEY_EVENT records."""
        self.pump()
        self.do("keys " + text.encode().hex())

    def type(self, *keys):
        for key in keys:
            self.send(KEYS[key])

    def mouse_report(self, code, x, y, pressed=True):
        """An SGR mouse report for the 0-based cell x, y."""
        self.send("\x1b[<%d;%d;%d%s" % (code, x + 1, y + 1, "M" if pressed else "m"))

    def click(self, x, y):
        # The player places reports by where the console said the panel
        # starts, which it asks at its third frame; until the answer it
        # takes the panel to start at the top left corner.
        self.wait_for(lambda panel: self.replied, "the cursor position reported")
        self.mouse_report(0, x, y)
        self.mouse_report(0, x, y, pressed=False)

    def output_size(self):
        if self.to_console:
            self.pump()
        return os.path.getsize(os.path.join(self.folder, ".output"))

    def panel(self):
        return Panel(self.screen.lines(styled=True), self.songs)

    def wait_for(self, predicate, what, timeout=10.0):
        """The panel once `predicate` holds for it."""
        deadline = time.monotonic() + timeout
        while True:
            self.pump()
            panel = self.panel()
            if panel.complete and predicate(panel):
                return panel
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s:\n%s%s"
                                     % (what, "\n".join(self.screen.lines()), self.diagnosis()))
            time.sleep(0.05)

    def wait_for_state(self, focused, selected=None):
        what = "focus on %s" % focused + ("" if selected is None else ", line %d" % selected)
        return self.wait_for(lambda panel: panel.focused == focused and
                             (selected is None or panel.selected == selected), what)

    def exit_status(self, timeout=10.0):
        answer = self.command("wait %d" % (timeout * 1000))
        if answer == "running":
            raise AssertionError("the player did not end:\n%s%s"
                                 % ("\n".join(self.screen.lines()), self.diagnosis()))
        return int(answer)

    def diagnosis(self):
        with open(os.path.join(self.folder, ".stderr"), "rb") as stderr:
            errors = stderr.read().decode(errors="replace")
        return "\nthe driver's and the player's stderr:\n%s%s" % (errors[-2000:], servers_report())

    def close(self):
        if self.driver.poll() is None:
            self.driver.stdin.close()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        self.driver.stdout.close()
        self.stderr.close()
        self.screen.close()


class WindowsConsole(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="songdeck-win-console-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.mkdir(os.path.join(self.folder, "songs"))
        self.server = SoundServer()
        self.addCleanup(self.server.close)
        self.server.start_recording()

    def start(self, songs, width=80, height=24, to_console=False):
        self.player = ConsolePlayer(self.folder, self.server.env, width, height, len(songs),
                                    to_console)
        self.addCleanup(self.player.close)
        return self.player.wait_for(lambda panel: True, "the panel", timeout=60)

    def assert_heard(self, frequency, gain, timeout=5.0):
        failure = self.server.not_heard(frequency, gain, timeout)
        if failure:
            self.fail(failure)

    def assert_heard_first(self, frequency, gain):
        """The song starts again, and the first thing heard is `frequency`."""
        deadline = time.monotonic() + 5
        while self.server.recent(0.05)[0] < 0.01:
            self.assertLess(time.monotonic(), deadline, "nothing heard")
            time.sleep(0.02)
        # Judged again and again while the first part plays, for on a busy
        # machine the sound may break up at first: CI once heard 558 Hz for
        # 660, as a gap of about 45 ms in the 300 ms judged gives. The last
        # 300 ms judged still end a second before the first part does.
        self.assert_heard(frequency, gain, timeout=FIRST_PART - 1.3)

    def assert_level(self, gain, timeout=5.0):
        """The song heard at `gain`, whichever part of it plays."""
        expected = 0.5 * gain / 2 ** 0.5
        deadline = time.monotonic() + timeout
        while abs(self.server.recent()[0] - expected) > expected * 0.1:
            self.assertLess(time.monotonic(), deadline, "heard RMS %.4f, expected %.4f"
                            % (self.server.recent()[0], expected))
            time.sleep(0.1)

    def assert_silent(self, timeout=3.0):
        failure = self.server.not_silent(timeout)
        if failure:
            self.fail(failure)

    def test_keys_clicks_and_a_drag_through_console_input_records(self):
        for name, (first, second) in TWO_TONES.items():
            write_two_tones(os.path.join(self.folder, "songs", name), first, second)
        panel = self.start(TWO_TONES)
        p = self.player
        self.assertEqual(sorted(panel.menu), sorted("songs/" + name for name in TWO_TONES))
        tones = [TWO_TONES[line[len("songs/"):]] for line in panel.menu]
        self.assertEqual((panel.focused, panel.selected), ("menu", 0))
        self.assertAlmostEqual(panel.volume, 50, delta=0.5)
        self.assertLess(self.server.recent(0.5)[0], 0.001, "sound before Play")

        # Tab and Shift+Tab go round every control, both ways.
        for key, order in (("Tab", ["slider", "Play", "Stop", "Reset", "menu"]),
                           ("BTab", ["Reset", "Stop", "Play", "slider", "menu"])):
            for focused in order:
                p.type(key)
                p.wait_for_state(focused, selected=0)

        # Up on the first line stays there; Down past the last line goes on
        # to the slider.
        p.type("Up", "Down", "Down")
        p.wait_for_state("menu", selected=2)
        p.type("Down")
        p.wait_for_state("slider", selected=2)

        # Play, Stop and Reset, each pressed with Enter.
        first, second = tones[2]
        p.type("Tab")
        p.wait_for_state("Play")
        p.type("Enter")
        self.assert_heard(first, 0.5)
        self.assert_heard(second, 0.5, timeout=FIRST_PART + 2)
        p.type("Tab")
        p.wait_for_state("Stop")
        p.type("Enter")
        self.assert_silent()
        p.type("Tab")
        p.wait_for_state("Reset")
        p.type("Enter")
        p.type("BTab", "BTab")
        p.wait_for_state("Play")
        p.type("Enter")
        # From the start: Reset rewound it, where Play alone goes on.
        self.assert_heard_first(first, 0.5)

        # The slider, in steps of 1 % each way.
        p.type("BTab")
        p.wait_for_state("slider")
        p.type(*["Right"] * 20)
        p.wait_for(lambda panel: abs(panel.volume - 70) < 0.5, "the gauge at 70 %")
        self.assert_level(0.7)
        p.type(*["Left"] * 40)
        p.wait_for(lambda panel: abs(panel.volume - 30) < 0.5, "the gauge at 30 %")
        self.assert_level(0.3)

        # Clicks choose a line and press Play, a drag sets the volume.
        p.click(5, panel.top + 1)
        p.wait_for_state("menu", selected=0)
        p.click(5, panel.button_rows["Play"])
        self.assert_heard(tones[0][0], 0.3)
        left, right = panel.gauge
        target = left + (right - left) * 3 // 4
        expected = 100 * (target - left) / (right - left)
        p.mouse_report(0, left + 2, panel.slider_row)
        p.mouse_report(32, target, panel.slider_row)
        p.mouse_report(0, target, panel.slider_row, pressed=False)
        p.wait_for(lambda panel: abs(panel.volume - expected) < 0.5, "the gauge at %.1f %%"
                   % expected)
        self.assert_level(expected / 100)

        # A classic console's own mouse records, a click on Stop: the player
        # ignores them, draws nothing and plays on.
        size = p.output_size()
        stop = (5, panel.button_rows["Stop"])
        p.do("mouse %d %d %d 0" % (*stop, LEFT_BUTTON))
        p.do("mouse %d %d 0 0" % stop)
        p.do("mouse %d %d 0 %d" % (stop[0] + 3, stop[1], MOUSE_MOVED))
        time.sleep(0.5)
        self.assertEqual(p.output_size(), size, "a frame drawn for MOUSE_EVENT records")
        self.assert_level(expected / 100)

        # A resize: the panel is drawn again, whole; its output here is a
        # file, so the player keeps its size (the console case checks that
        # a new size is taken).
        p.do("resize 60 24")
        p.wait_for(lambda panel: p.output_size() > size, "a frame after the resize")
        self.assertTrue(p.panel().complete)
        p.click(5, panel.button_rows["Stop"])
        self.assert_silent()

        # Enter on the menu ends the player.
        p.click(5, panel.top + 2)
        p.wait_for_state("menu", selected=1)
        p.type("Enter")
        self.assertEqual(p.exit_status(), 0, p.diagnosis())

    def test_console_size_resize_and_ctrl_c(self):
        # The output goes to the console here, as on Windows: the panel takes
        # the console window's width, and a new one after a resize.
        write_tone(os.path.join(self.folder, "songs", "a.wav"), 440.0, seconds=5)
        self.start(["a.wav"], width=50, height=20, to_console=True)
        p = self.player
        p.wait_for(lambda panel: panel.lines[0] == "╭" + "─" * 48 + "╮", "a 50-column panel")
        p.screen.resize(40, 20)
        p.do("resize 40 20")
        p.wait_for(lambda panel: panel.lines[0] == "╭" + "─" * 38 + "╮", "a 40-column panel")
        p.type("Tab")
        p.wait_for_state("slider")
        p.do("ctrl_c")
        self.assertEqual(p.exit_status(), 0, p.diagnosis())


def player_status(test, terminal):
    """The exit status of songdeck.exe run in `terminal` as WindowsSmoke runs
    it, once the player has ended (within 20 s)."""
    path = os.path.join(terminal.folder, ".player-status")
    deadline = time.monotonic() + 20
    while not (os.path.exists(path) and terminal.note(".player-status").strip()):
        test.assertLess(time.monotonic(), deadline,
                        "the player did not end:\n" + "\n".join(terminal.screen()))
        time.sleep(0.1)
    return int(terminal.note(".player-status"))


def player_notes(terminal):
    """What the wrapper of `terminal` noted of songdeck.exe so far: its exit
    status and its stderr, which holds Wine's own messages."""
    notes = []
    for name in (".player-status", ".player-stderr"):
        try:
            notes.append(terminal.note(name).decode(errors="replace").strip() or "(empty)")
        except OSError:
            notes.append("(none yet)")
    return "%s; %s" % tuple(notes)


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
        # Judged until it is heard, within a deadline, never at one moment:
        # on a busy machine the sound server may drop a period now and then.
        failure = self.server.not_heard(SONGS[first], 0.5, timeout=10)
        self.assertIsNone(failure, "first song %r: %s" % (first, failure))

        self.terminal.keys("C-c")
        self.assertEqual(player_status(self, self.terminal), 0,
                         self.terminal.note(".player-stderr"))

    def test_default_sink_changed_while_playing(self):
        # miniaudio follows a new default device on WASAPI when Windows
        # tells it of one, a path that has crashed for others. Whether Wine
        # tells it, the music must go on and the player end cleanly.
        lines = self.terminal.wait_for_panel(len(SONGS), timeout=60)
        first = panel_of(lines)[1].strip("│ >")[len("songs/"):]
        self.terminal.keys("Tab", "Tab", "Enter")
        self.assertIsNone(self.server.not_heard(SONGS[first], 0.5, timeout=10))
        self.server.add_null_sink("songdeck_other")
        self.server.pactl("set-default-sink", "songdeck_other")
        time.sleep(3)
        print("\nthe player's streams after the default changed: on %s"
              % self.server.sinks_playing())
        self.server.pactl("set-default-sink", "songdeck_test")
        # Heard on the first sink again, whether it moved away and back or
        # never left.
        self.server.stop_recording()
        self.server.start_recording()
        failure = self.server.not_heard(SONGS[first], 0.5, timeout=10)
        self.assertIsNone(failure, failure)
        self.terminal.keys("C-c")
        self.assertEqual(player_status(self, self.terminal), 0,
                         self.terminal.note(".player-stderr"))


class WindowsNoSoundDriver(unittest.TestCase):
    def test_the_panel_says_there_is_no_sound(self):
        folder = tempfile.mkdtemp(prefix="songdeck-win-nodriver-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.mkdir(os.path.join(folder, "songs"))
        write_tone(os.path.join(folder, "songs", "a.wav"), 440.0, seconds=5)
        # Wine with its sound drivers turned off, besides what the run turns
        # off: no playback device at all.
        terminal = Terminal(
            folder, {}, width=80, height=40,
            wrapper="{ trap : INT; WINEDLLOVERRIDES=\"$WINEDLLOVERRIDES;"
                    "winepulse.drv,winealsa.drv,wineoss.drv=d\" wine", player=EXE,
            args="2> .player-stderr; echo $? > .player-status; } | (trap '' INT; exec cat)")
        self.addCleanup(terminal.close)
        try:
            lines = terminal.wait_for(
                lambda lines: any(line.startswith("│No sound: ") for line in lines), timeout=60,
                what="the no-sound line")
        except AssertionError as missing:
            raise AssertionError("%s\nsongdeck.exe's status and stderr (Wine's too): %s" % (
                missing, player_notes(terminal))) from None
        print("\n" + next(line for line in lines if line.startswith("│No sound: ")))
        terminal.keys("C-c")
        self.assertEqual(player_status(self, terminal), 0, terminal.note(".player-stderr"))


if __name__ == "__main__":
    unittest.main()

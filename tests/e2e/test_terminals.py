"""The built player in real terminal emulators on a private X server, as a
user runs it: typed at a shell prompt, worked with real key presses, clicks
and a drag at the pixels of the panel's cells, judged by screenshots and by
what a private PulseAudio null sink hears.

Run by scripts/ci/test-terminals.sh, which installs the terminals; it sets
SONGDECK_TERMINALS to the ones to try (see x_terminal.TERMINALS), and
SONGDECK_SCREENSHOTS to a folder to keep a picture of each panel in."""

import os
import shutil
import tempfile
import time
import unittest

from harness import SONGDECK, SoundServer, write_tone
from x_terminal import COLUMNS, TERMINALS, Display, Grid, XTerminal, contrast

NAMES = os.environ.get("SONGDECK_TERMINALS", "xterm-light xterm-dark").split()
SHOTS = os.environ.get("SONGDECK_SCREENSHOTS", "")
TONES = {"Morning Arpeggio.wav": 440.0, "Night Walk.wav": 550.0, "Evening Bells.wav": 660.0}

# The panel with three songs, in rows from its top edge: the menu's lines,
# the slider, then each button's label in the middle of its box.
PANEL_ROWS = len(TONES) + 13
SLIDER_ROW = len(TONES) + 1
BUTTON_ROWS = {"Play": SLIDER_ROW + 2, "Stop": SLIDER_ROW + 5, "Reset": SLIDER_ROW + 8}
# "│Volume:[" then the gauge up to "]│": FTXUI sets the value from where the
# pointer is between the gauge's first and last cell.
GAUGE_FIRST, GAUGE_LAST = 9, COLUMNS - 3


def volume_at(column):
    return (column - GAUGE_FIRST) * 100 / (GAUGE_LAST - GAUGE_FIRST)


def where_now(picture, grid):
    """Where the panel was found, and where it is in `picture`."""
    try:
        now = str(Grid(picture, PANEL_ROWS))
    except ValueError as why:
        now = "no panel (%s)" % why
    return "the panel was found in %s; now %s" % (grid, now)


class RealTerminals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="songdeck-xterm-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.mkdir(os.path.join(self.folder, "songs"))
        for name, frequency in TONES.items():
            write_tone(os.path.join(self.folder, "songs", name), frequency, seconds=30)
        # The menu lists the folder in the order the system gives.
        self.menu = os.listdir(os.path.join(self.folder, "songs"))
        self.server = SoundServer()
        self.addCleanup(self.server.close)
        self.server.start_recording()

    def note(self, name):
        path = os.path.join(self.folder, name)
        deadline = time.monotonic() + 15
        while True:
            if os.path.exists(path):
                with open(path) as note:
                    text = note.read()
                if text.endswith("\n"):
                    return text.strip()
            self.assertLess(time.monotonic(), deadline, "the shell never wrote " + name)
            time.sleep(0.1)

    def assert_heard(self, song, volume):
        missed = self.server.not_heard(TONES[song], volume / 100, timeout=8)
        self.assertIsNone(missed, "%s at %.1f %%" % (song, volume))

    def assert_silent(self):
        failure = self.server.not_silent(timeout=5, level=0.001)
        if failure:
            self.fail(failure)

    def slider_look(self, terminal, grid, state, looks, unlike=None):
        """Checks that the slider shows in this state, and differs from the
        state `unlike`, within a few seconds; keeps its row."""
        deadline = time.monotonic() + 5
        while True:
            picture = terminal.picture()
            gauge = picture.region(grid.cells(GAUGE_FIRST, GAUGE_FIRST + 30, SLIDER_ROW))
            label = picture.region(grid.cells(1, 7, SLIDER_ROW))
            fill = max(set(gauge), key=gauge.count)
            looks[state] = picture.region(grid.cells(0, COLUMNS - 1, SLIDER_ROW))
            faults = []
            if contrast(fill, picture.background) < 3.0:
                faults.append("the gauge is %s on %s" % (fill, picture.background))
            if max(contrast(pixel, picture.background) for pixel in label) < 3.0:
                faults.append("the label is unreadable")
            if unlike and looks[state] == looks[unlike]:
                faults.append("it looks as when %s" % unlike)
            if not faults:
                return
            if time.monotonic() > deadline:
                self.fail("%s: %s (%s)" % (state, "; ".join(faults), where_now(picture, grid)))
            time.sleep(0.2)

    def test_panel_keys_mouse_and_clean_exit(self):
        for name in NAMES:
            with self.subTest(terminal=name):
                self.run_in(name)

    def run_in(self, name):
        terminal = XTerminal(self.display, name, self.folder, self.server.env,
                             os.path.dirname(os.path.abspath(SONGDECK)))
        try:
            self.work_the_panel(terminal, name)
        except BaseException:
            print("\n" + terminal.diagnosis())
            raise
        finally:
            terminal.close()

    def work_the_panel(self, terminal, name):
        # A screen full of earlier output: the panel is drawn at the bottom.
        terminal.type_line("seq 40; stty -g > .stty-before; songdeck; echo $? > .status; "
                           "stty -g > .stty-after")
        grid = terminal.wait_for_grid(PANEL_ROWS)
        self.assertLess(self.server.recent(0.5)[0], 0.001, "sound before Play")
        if SHOTS:
            terminal.save_picture(os.path.join(SHOTS, "panel-%s.png" % name),
                                  grid.cells(0, COLUMNS - 1, 0, PANEL_ROWS - 1))

        looks = {}
        self.slider_look(terminal, grid, "menu focused", looks)
        terminal.move(*grid.centre(40, SLIDER_ROW))
        self.slider_look(terminal, grid, "under the mouse", looks)

        # j and Down: the third song; Down: the slider; 10 x Right; Down: Play.
        terminal.keys("j", "Down", "Down")
        self.slider_look(terminal, grid, "focused", looks, unlike="menu focused")
        terminal.keys(*["Right"] * 10, "Down", "Return")
        self.assert_heard(self.menu[2], 60)

        terminal.click(*grid.centre(3, BUTTON_ROWS["Stop"]))
        self.assert_silent()
        terminal.click(*grid.centre(5, 1))
        terminal.click(*grid.centre(3, BUTTON_ROWS["Play"]))
        self.assert_heard(self.menu[0], 60)

        # A drag along the gauge, the button held down the while.
        terminal.move(*grid.centre(20, SLIDER_ROW))
        terminal.xdotool("mousedown", "1")
        for column in (30, 45, 60):
            terminal.move(*grid.centre(column, SLIDER_ROW))
            time.sleep(0.1)
        self.slider_look(terminal, grid, "dragged", looks)
        terminal.xdotool("mouseup", "1")
        self.assert_heard(self.menu[0], volume_at(60))

        # Shift+Tab back to the menu, where Enter quits.
        terminal.keys("shift+Tab", "Return")
        self.assertEqual(self.note(".status"), "0")
        self.assertEqual(self.note(".stty-after"), self.note(".stty-before"))
        self.assert_silent()
        terminal.type_line("echo $((6 * 7)) > .answer")
        self.assertEqual(self.note(".answer"), "42", "the shell does not take input")

        # Ctrl+C ends it too, leaving the terminal as it was.
        terminal.type_line("clear; songdeck; echo $? > .interrupted; stty -g > .stty-end")
        terminal.wait_for_grid(PANEL_ROWS)
        terminal.keys("ctrl+c")
        self.assertEqual(self.note(".interrupted"), "0")
        self.assertEqual(self.note(".stty-end"), self.note(".stty-before"))
        print("\n%s: %.1f x %.1f pixel cells; the panel worked" % (
            name, grid.cell_width, grid.cell_height))


if __name__ == "__main__":
    unittest.main()

"""Real terminal emulators on a private X server (Xvfb), driven by real X
input (xdotool, through the XTEST extension) and looked at through
screenshots (ImageMagick's import)."""

import collections
import os
import re
import shutil
import subprocess
import tempfile
import time

FONT = "DejaVu Sans Mono"
FONT_SIZE = 11
COLUMNS, ROWS = 80, 30
# A dark theme like Konsole's and Alacritty's defaults.
DARK_FOREGROUND, DARK_BACKGROUND = "#fcfcfc", "#232627"


def _xterm(colours):
    def command(title):
        return ["xterm", "-T", title, "-geometry", "%dx%d+0+0" % (COLUMNS, ROWS), "-fa", FONT,
                "-fs", str(FONT_SIZE), "-fg", colours[0], "-bg", colours[1], "-e"]
    return command


def _xfce4_terminal(colours=None):
    def command(title):
        chosen = ["--color-text=" + colours[0], "--color-bg=" + colours[1]] if colours else []
        return ["xfce4-terminal", "--disable-server", "--title", title,
                "--geometry", "%dx%d+0+0" % (COLUMNS, ROWS), "--font", "%s %d" % (FONT, FONT_SIZE),
                "--hide-menubar", "--hide-toolbar", "--hide-scrollbar", *chosen, "-x"]
    return command


def _kitty(title):
    return ["kitty", "--config", "NONE", "-T", title,
            "-o", "initial_window_width=%dc" % COLUMNS, "-o", "initial_window_height=%dc" % ROWS,
            "-o", "font_family=" + FONT, "-o", "font_size=%d" % FONT_SIZE,
            "-o", "remember_window_size=no", "-o", "enable_audio_bell=no"]


def _alacritty(title):
    return ["alacritty", "--config-file", "/dev/null", "-T", title,
            "-o", "window.dimensions.columns=%d" % COLUMNS,
            "-o", "window.dimensions.lines=%d" % ROWS,
            "-o", "font.normal.family=" + FONT, "-o", "font.size=%d" % FONT_SIZE, "-e"]


# Each terminal: the command that opens it on a shell (the shell's own
# command follows), and what it needs in its environment.
TERMINALS = {
    "xterm-light": (_xterm(("black", "white")), {}),
    "xterm-dark": (_xterm((DARK_FOREGROUND, DARK_BACKGROUND)), {}),
    # GNOME Terminal's default light colours; xfce4-terminal's own are dark.
    "xfce4-terminal-light": (_xfce4_terminal(("#171421", "#ffffff")), {"NO_AT_BRIDGE": "1"}),
    "xfce4-terminal": (_xfce4_terminal(), {"NO_AT_BRIDGE": "1"}),
    # kitty and Alacritty draw with OpenGL: Mesa's software renderer here.
    "kitty": (_kitty, {"LIBGL_ALWAYS_SOFTWARE": "1"}),
    "alacritty": (_alacritty, {"LIBGL_ALWAYS_SOFTWARE": "1"}),
}


class Display:
    """A private X server with no window manager, as a desktop-less X does."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as number:
            self.name = ":" + number.readline().strip()
        if self.name == ":":
            self.process.kill()
            raise RuntimeError("Xvfb did not start")

    def close(self):
        self.process.terminate()
        self.process.wait()


class Picture:
    """A screenshot: width, height and rows of (r, g, b) pixels."""

    def __init__(self, ppm):
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", ppm)
        self.width, self.height = int(header[1]), int(header[2])
        data = ppm[header.end():]
        self.rows = [[tuple(data[(y * self.width + x) * 3:(y * self.width + x) * 3 + 3])
                      for x in range(self.width)] for y in range(self.height)]
        counts = collections.Counter(pixel for row in self.rows[::5] for pixel in row[::5])
        self.background = counts.most_common(1)[0][0]

    def ink(self, pixel):
        """Whether a pixel is drawn: even a line's faint, anti-aliased edge
        differs from the background by more than this."""
        return sum(abs(a - b) for a, b in zip(pixel, self.background)) > 32

    def region(self, box):
        x0, y0, x1, y1 = box
        return [self.rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]


def luminance(pixel):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.03928 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in pixel)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """The contrast ratio of two colours, 1 to 21, as WCAG defines it."""
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


class Grid:
    """Where the panel's cells are in a picture, found from its rounded
    border: the top and bottom edges are the two lines that span the window,
    the left and right edges the two that span the panel's height."""

    def __init__(self, picture, panel_rows, panel_columns=COLUMNS):
        lines = [y for y in range(picture.height)
                 if self._longest_run(picture.rows[y], picture) > picture.width * 0.9]
        if not lines:
            raise ValueError("no edge spans the window")
        top, bottom = self._first_group(lines), self._first_group(lines[::-1])
        if bottom <= top:
            raise ValueError("only one edge spans the window")
        self.cell_height = (bottom - top) / (panel_rows - 1)
        # A terminal may show a panel it has only partly drawn: its lowest
        # edge is then a button's, and the cells come out too short for the
        # window's rows.
        rows = picture.height / self.cell_height
        if abs(rows - ROWS) > 1:
            raise ValueError("cells %.1f pixels high make %.1f rows of the window's %d: "
                             "the panel is not whole" % (self.cell_height, rows, ROWS))
        columns = [x for x in range(picture.width)
                   if self._longest_run([picture.rows[y][x] for y in range(round(top), round(bottom) + 1)],
                                        picture) > (bottom - top) * 0.9]
        if len(columns) < 2:
            raise ValueError("no sides span the panel")
        left, right = self._first_group(columns), self._first_group(columns[::-1])
        self.cell_width = (right - left) / (panel_columns - 1)
        if not 0.35 < self.cell_width / self.cell_height < 0.75:
            raise ValueError("cells of %.1f x %.1f pixels are not a terminal's"
                             % (self.cell_width, self.cell_height))
        # The edges run through the middle of their cells.
        self.left, self.top = left, top

    def __str__(self):
        return "cells of %.1f x %.1f from (%.0f, %.0f)" % (
            self.cell_width, self.cell_height, self.left, self.top)

    @staticmethod
    def _longest_run(pixels, picture):
        """The longest run of ink, across gaps of two pixels at most: some
        fonts leave a pixel between the line glyphs of adjacent cells."""
        longest = start = 0
        gap = 3
        for i, pixel in enumerate(pixels):
            if not picture.ink(pixel):
                gap += 1
                continue
            if gap > 2:
                start = i
            gap = 0
            longest = max(longest, i - start + 1)
        return longest

    @staticmethod
    def _first_group(values):
        group = [values[0]]
        for value in values[1:]:
            if abs(value - group[-1]) > 1:
                break
            group.append(value)
        return sum(group) / len(group)

    def centre(self, column, row):
        return round(self.left + column * self.cell_width), round(self.top + row * self.cell_height)

    def cells(self, first_column, last_column, row, last_row=None):
        """The pixel box of a run of cells, on one row or down to
        `last_row`, a pixel in from each side."""
        x0, y0 = self.centre(first_column, row)
        x1, y1 = self.centre(last_column, row if last_row is None else last_row)
        half_w, half_h = self.cell_width / 2, self.cell_height / 2
        return (round(x0 - half_w) + 1, round(y0 - half_h) + 1,
                round(x1 + half_w) - 1, round(y1 + half_h) - 1)


class XTerminal:
    """A terminal emulator on `display`, running an interactive bash in
    `folder`, typed at and clicked on as a user does."""

    def __init__(self, display, name, folder, env, command_path):
        command, extra_env = TERMINALS[name]
        self.title = "songdeck-test-%s-%d" % (name, os.getpid())
        self.home = tempfile.mkdtemp(prefix="songdeck-xhome-")
        self.env = dict(env, DISPLAY=display.name, HOME=self.home, PS1="$ ",
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        PATH=command_path + os.pathsep + env.get("PATH", os.defpath), **extra_env)
        self.env.pop("TMUX", None)
        self.log = open(os.path.join(self.home, "terminal.log"), "w")
        self.process = subprocess.Popen(
            command(self.title) + ["bash", "--norc", "--noprofile", "-i"], cwd=folder,
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                self.title], env=self.env, capture_output=True, text=True,
                               timeout=60)
        self.window = found.stdout.split()[0]
        self.xdotool("mousemove", "--window", self.window, "5", "5")
        self.xdotool("windowfocus", "--sync", self.window)
        self.wait_for_first_cells()

    def wait_for_first_cells(self, timeout=60.0):
        """Until the terminal has drawn anything (its cursor, the prompt).
        Its window shows before that, and what is typed into it then may be
        lost: on a busy machine, kitty once never ran the command line typed
        at once, and showed no panel."""
        def drawn(picture):
            if not any(picture.ink(pixel) for row in picture.rows for pixel in row):
                raise ValueError("nothing drawn in the window")
        self.wait_for_picture(drawn, timeout)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30)

    def type_line(self, text):
        self.xdotool("type", "--delay", "10", text)
        self.xdotool("key", "Return")

    def keys(self, *names, pause=0.12):
        for name in names:
            self.xdotool("key", name)
            time.sleep(pause)

    def move(self, x, y):
        self.xdotool("mousemove", "--window", self.window, str(x), str(y))

    def click(self, x, y):
        self.move(x, y)
        self.xdotool("click", "1")

    def picture(self):
        ppm = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, check=True, timeout=30).stdout
        return Picture(ppm)

    def save_picture(self, path, box):
        """The part `box` of the window as a small PNG."""
        crop = ["-crop", "%dx%d+%d+%d" % (box[2] - box[0], box[3] - box[1], box[0], box[1]),
                "+repage"]
        subprocess.run(["import", "-window", self.window, *crop, "-colors", "32",
                        "-strip", "png8:" + path], env=self.env, check=True, timeout=30)

    def wait_for_grid(self, panel_rows, timeout=60.0):
        return self.wait_for_picture(lambda picture: Grid(picture, panel_rows), timeout,
                                     "no panel in the window: ")

    def wait_for_picture(self, judge, timeout, failure=""):
        """What `judge` makes of the window's picture, once it no longer
        raises ValueError (whose text says why not), within `timeout` s and
        while the terminal runs."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return judge(self.picture())
            except ValueError as why:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise AssertionError("%s%s\n%s" % (failure, why, self.diagnosis()))
            time.sleep(0.3)

    def diagnosis(self):
        self.log.flush()
        with open(self.log.name, errors="replace") as log:
            return "the terminal's own output:\n" + log.read()[-2000:]

    def close(self):
        try:
            os.killpg(self.process.pid, 15)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)

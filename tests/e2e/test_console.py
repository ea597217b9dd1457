"""What a Linux console (no X, as on Raspberry Pi OS Lite) can show of the
panel: every character the player draws, against the Unicode tables of the
kernel's own font and of Debian's console fonts. The console draws a
character that its font has no glyph for as the font's replacement glyph."""

import collections
import gzip
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from harness import SoundServer, Terminal, panel_of, write_tone

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
# Linux's drivers/tty/vt/cp437.uni: the Unicode map the kernel gives its
# built-in fonts, which is what the console shows while nothing loads a font.
KERNEL_MAP = os.path.join(ROOT, "tests", "fixtures", "console", "kernel-cp437.uni")

# What the panel's code can draw besides ASCII: FTXUI 5's rounded `border`
# around the panel, the light box of ButtonOption::Simple (`borderLight`),
# the slider's gauge (full blocks, then one of seven partial blocks in its
# last cell), and U+FFFD for a control character or a byte that is not UTF-8
# in a song's name.
DRAWABLE = "╭╮╰╯─│┌┐└┘█▏▎▍▌▋▊▉\ufffd"
CAN_DRAW = set(DRAWABLE)
ROUNDED_TO_SQUARE = dict(zip("╭╮╰╯", "┌┐└┘"))

# Raspberry Pi OS leaves the kernel's font in place: CP437 has square
# corners only, and of the partial blocks only the half block ▌.
KERNEL_LACKS = set("╭╮╰╯▏▎▍▋▊▉")
# console-setup's fonts have none of the partial blocks but ▌ (which only
# a few sizes of Uni2-VGA have); they draw the rounded corners square.
CONSOLE_SETUP_LACKS = set("▏▎▍▌▋▊▉")
# What Debian's console-setup picks for an English system in UTF-8: codeset
# Lat15, face Fixed, size 16.
DEBIAN_DEFAULT = "Lat15-Fixed16.psf.gz"
# The codesets for Latin-script languages, and the Unicode ones.
FAMILIES = ("Lat15", "Uni1", "Uni2", "Uni3")

SONGS = [b"tone.wav", b"caf\xe9.wav"]


def psf_unicode_map(path):
    """{code point: glyph} from the Unicode table of a PSF1 or PSF2 font,
    gzipped or not. Sequences (a glyph for a combined character) are left
    out: the panel draws none."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    mapping = {}
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        if not mode & 0x06:
            return mapping
        table = data[4 + (512 if mode & 0x01 else 256) * height:]
        glyph, in_sequence = 0, False
        for (value,) in struct.iter_unpack("<H", table[: len(table) // 2 * 2]):
            if value == 0xFFFF:
                glyph, in_sequence = glyph + 1, False
            elif value == 0xFFFE:
                in_sequence = True
            elif not in_sequence:
                mapping.setdefault(value, glyph)
        return mapping
    if data[:4] == b"\x72\xb5\x4a\x86":
        header_size, flags, glyphs, glyph_size = struct.unpack_from("<4I", data, 8)
        if not flags & 0x01:
            return mapping
        # 0xFF ends a glyph's entry and 0xFE starts its sequences; neither
        # byte occurs in UTF-8.
        table = data[header_size + glyphs * glyph_size:]
        for glyph, entry in enumerate(table.split(b"\xff")[:glyphs]):
            for char in entry.split(b"\xfe")[0].decode("utf-8"):
                mapping.setdefault(ord(char), glyph)
        return mapping
    raise ValueError("%s is not a PSF font" % path)


def kernel_unicode_map():
    mapping = {}
    with open(KERNEL_MAP) as table:
        for line in table:
            if line.startswith("0x"):
                glyph, *codes = line.split()
                for code in codes:
                    mapping.setdefault(int(code[2:], 16), int(glyph, 16))
    return mapping


def console_fonts_dir():
    """Debian's console fonts, unpacked by the set-up's own helper (which
    downloads them the first time)."""
    run = subprocess.run(["bash", "-c", 'source "$1" && console_fonts_dir', "bash",
                          os.path.join(ROOT, "scripts", "lib", "deps.sh")],
                         capture_output=True, text=True)
    if run.returncode:
        raise AssertionError("cannot get Debian's console fonts:\n" + run.stderr)
    return run.stdout.strip()


def lacking(drawn, mapping):
    return {char for char in drawn if ord(char) not in mapping}


def volume_row(lines):
    return next((line for line in panel_of(lines) if line.startswith("│Volume:[")), None)


def press(term, key, view):
    """Presses `key` and waits until `view` of the screen changes: the key has
    been handled and the panel drawn again."""
    before = view()
    term.tmux("send-keys", "-t", "player", key)
    deadline = time.monotonic() + 5
    while view() == before:
        if time.monotonic() > deadline:
            raise AssertionError("nothing changed on %s:\n%s%s"
                                 % (key, "\n".join(term.screen()), term.diagnosis()))
        time.sleep(0.005)


def drawn_characters(term):
    """Every character of the panel: with the focus on each control in turn,
    and the slider from 50 % to 100 %."""
    drawn = set()

    def look():
        drawn.update("".join(panel_of(term.wait_for_panel(len(SONGS)))))

    def styled():
        return term.tmux("capture-pane", "-p", "-e", "-t", "player")

    look()
    # The focus moves from the menu to the slider, Play, Stop, Reset and the
    # menu again; only the colours and attributes change.
    for _ in range(5):
        press(term, "Tab", styled)
        look()
    press(term, "Tab", styled)
    # A step of 1 % a key. At 80 columns the gauge has 69 cells, so each
    # step moves its end by more than half a cell and changes the row; fifty
    # steps show each of the partial blocks.
    for _ in range(50):
        press(term, "Right", lambda: volume_row(term.screen()))
        look()
    return drawn


def in_order(chars):
    return "".join(sorted(chars, key=lambda char: (DRAWABLE + char).index(char)))


def family_report(fonts, drawn):
    """Per face of each codeset, the drawn characters its sizes lack."""
    faces = collections.defaultdict(list)
    for name in fonts:
        face = name.split(".")[0].rstrip("0123456789x")
        size = name.split(".")[0][len(face):]
        faces[face, in_order(lacking(drawn, fonts[name]))].append(size)
    return "\n".join("%-22s %-8s %s" % (face, lacks or "nothing",
                                        " ".join(sorted(sizes, key=lambda s: int(s.split("x")[0]))))
                     for (face, lacks), sizes in sorted(faces.items()))


class ConsoleFontTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        server = SoundServer()
        folder = tempfile.mkdtemp(prefix="songdeck-console-")
        try:
            songs = os.path.join(folder.encode(), b"songs")
            os.mkdir(songs)
            write_tone(os.path.join(songs, SONGS[0]).decode(), 440.0, 0.5)
            open(os.path.join(songs, SONGS[1]), "wb").close()
            term = Terminal(folder, server.env, width=80, height=30)
            try:
                cls.drawn = drawn_characters(term)
            finally:
                term.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
            server.close()
        fonts_dir = console_fonts_dir()
        cls.fonts = {name: psf_unicode_map(os.path.join(fonts_dir, name))
                     for name in os.listdir(fonts_dir) if name.split("-")[0] in FAMILIES}

    def test_the_screen_shows_every_character_the_code_can_draw(self):
        beyond_ascii = {char for char in self.drawn if not " " <= char <= "~"}
        self.assertEqual(beyond_ascii, CAN_DRAW,
                         "seen but not known: %r; known but not seen: %r"
                         % (in_order(beyond_ascii - CAN_DRAW), in_order(CAN_DRAW - beyond_ascii)))

    def test_raspberry_pi_os_lite_console_lacks_only_the_known_characters(self):
        kernel = kernel_unicode_map()
        print("\nthe kernel's built-in font lacks %s" % in_order(lacking(self.drawn, kernel)))
        self.assertEqual(lacking(self.drawn, kernel), KERNEL_LACKS)
        # They show as the kernel font's replacement glyph, the square ■.
        self.assertEqual(kernel[0xFFFD], kernel[ord("■")])

    def test_debian_console_fonts_lack_only_the_known_characters(self):
        print("\ndrawn characters each of Debian's console fonts lacks:\n"
              + family_report(self.fonts, self.drawn))
        for family in FAMILIES:
            self.assertTrue(any(name.startswith(family + "-") for name in self.fonts), family)
        self.assertEqual(lacking(self.drawn, self.fonts[DEBIAN_DEFAULT]), CONSOLE_SETUP_LACKS)
        for name, mapping in sorted(self.fonts.items()):
            with self.subTest(name):
                self.assertLessEqual(lacking(self.drawn, mapping), CONSOLE_SETUP_LACKS)
                # A character they lack shows as their replacement glyph, a diamond.
                self.assertIn(0xFFFD, mapping)
                self.assertEqual(mapping[0xFFFD], mapping.get(ord("♦")))
                for rounded, square in ROUNDED_TO_SQUARE.items():
                    self.assertEqual(mapping[ord(rounded)], mapping[ord(square)], rounded)


if __name__ == "__main__":
    unittest.main()

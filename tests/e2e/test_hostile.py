"""Folders that try to break the player, each in a real terminal."""

import os
import random
import shutil
import socket
import tempfile
import unittest

from harness import SoundServer, Terminal, is_root, panel_of, player_for_anyone, shown, write_tone

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "demo", "songs")
# Song files that crashed, hung or leaked in the audio library's decoders,
# one per kind of fault, each named for what it does.
FIXTURES = os.path.join(HERE, "..", "fixtures", "hostile")
UNPRIVILEGED = "setpriv --reuid=nobody --regid=nogroup --clear-groups"
server = None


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


def tone(songs, name, seconds=2.0):
    write_tone(os.path.join(songs, name), 440.0, seconds)


def cut(source, target, keep):
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(data[: keep(len(data))])


def bound_socket(songs, name):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(os.path.join(songs, name))
    return sock


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


# Escape sequences hidden in file names; none may reach the terminal.
PAYLOADS = [b"\x1b]0;owned", b"\x1b]2;x", b"\x1b[2J", b"\xc2\x9b", b"\xc2\x9d", b"\xc2\x9c",
            b"\xff\xfe", b"caf\xe9"]

CASES = {
    "named pipe": lambda d: os.mkfifo(os.path.join(d, "pipe.mp3")),
    "socket": lambda d: bound_socket(d, "socket.wav"),
    "symlink to /dev/zero": lambda d: os.symlink("/dev/zero", os.path.join(d, "zero.wav")),
    "symlink to /dev/stdin": lambda d: os.symlink("/dev/stdin", os.path.join(d, "stdin.mp3")),
    "broken symlink": lambda d: os.symlink("nowhere.wav", os.path.join(d, "broken.wav")),
    "symlink loop": lambda d: (os.symlink("b.mp3", os.path.join(d, "a.mp3")),
                               os.symlink("a.mp3", os.path.join(d, "b.mp3"))),
    "sub-folder named like a song": lambda d: os.mkdir(os.path.join(d, "folder.flac")),
    "zero-byte file": lambda d: open(os.path.join(d, "empty.wav"), "wb").close(),
    "random bytes named .flac": lambda d: write_bytes(os.path.join(d, "noise.flac"),
                                                      random.Random(7).randbytes(256 * 1024)),
    "WAV cut after its header": lambda d: cut(os.path.join(DEMO, "Morning Arpeggio.wav"),
                                              os.path.join(d, "header.wav"), lambda n: 44),
    "MP3 cut in the middle": lambda d: cut(os.path.join(DEMO, "Night Walk.mp3"),
                                           os.path.join(d, "half.mp3"), lambda n: n // 2),
    "file without read permission": lambda d: (
        tone(d, "locked.wav"), os.chmod(os.path.join(d, "locked.wav"), 0)),
    "C0 and C1 controls in names": lambda d: [
        write_bytes(os.path.join(d.encode(), name), b"")
        for name in (b"\x1b]0;owned\x07.mp3", b"\x1b[2J.wav", b"\xc2\x9b" b"31m.flac",
                     b"\xc2\x9d" b"52;c;aGk=\xc2\x9c.mp3", b"tab\there.wav", b"new\nline.wav")],
    "invalid UTF-8": lambda d: [
        write_bytes(os.path.join(d.encode(), name), b"")
        for name in (b"\xff\xfe.mp3", b"\xe2\x1b]2;x\x07.wav", b"caf\xe9.mp3")],
    "255-byte name": lambda d: tone(d, "a" * 251 + ".wav"),
    "hidden file": lambda d: tone(d, ".hidden.wav"),
    "eleven entries": lambda d: [tone(d, "song%02d.wav" % i, 0.5) for i in range(11)],
    "twenty entries": lambda d: [tone(d, "song%02d.wav" % i, 0.5) for i in range(20)],
}


class HostileFolderTest(unittest.TestCase):
    def test_every_hostile_folder(self):
        for name, make in CASES.items():
            with self.subTest(name):
                self.check_folder(name, make)

    def check_folder(self, name, make):
        folder = tempfile.mkdtemp(prefix="songdeck-hostile-")
        self.addCleanup(shutil.rmtree, folder, True)
        songs = os.path.join(folder, "songs")
        os.mkdir(songs)
        kept = make(songs)
        tone(songs, "real.wav", 5.0)
        wrapper, player = "", None
        if "permission" in name and is_root():
            # root reads everything; there the player runs as nobody.
            os.chmod(folder, 0o777)
            wrapper, player = UNPRIVILEGED, player_for_anyone()
            self.addCleanup(shutil.rmtree, os.path.dirname(player), True)
        entries = os.listdir(songs.encode())[:10]
        lines = [shown(b"songs/" + entry) for entry in entries]

        term = Terminal(folder, server.env, wrapper=wrapper, log_output=True, player=player)
        self.addCleanup(term.close)
        title = term.title()
        # An entry that blocked start-up (a pipe or a device opened for
        # reading) would keep the panel away for good.
        panel = panel_of(term.wait_for_panel(len(lines), timeout=10.0))
        for i, line in enumerate(lines):
            self.assertEqual(panel[1 + i][1:-1].rstrip(),
                             (("> " if i == 0 else "  ") + line)[:78].rstrip())

        # Play, Stop and Reset on every line, then Enter on the menu.
        for i in range(len(lines)):
            term.keys("Tab", "Tab", "Enter", "Tab", "Enter", "Tab", "Enter", "Tab", pause=0.03)
            if i + 1 < len(lines):
                term.keys("Down", pause=0.03)
        term.wait_for_panel(len(lines))
        term.keys("Enter")
        self.assertEqual(term.exit_status(), 0)
        self.assertEqual(term.note(".stty-before"), term.note(".stty-after"))
        self.assertEqual(term.title(), title)
        output = term.output()
        self.assertIn("╭".encode(), output)
        for payload in PAYLOADS:
            self.assertNotIn(payload, output)
        if isinstance(kept, socket.socket):
            kept.close()

    def test_every_hostile_song_file(self):
        fixtures = sorted(os.listdir(FIXTURES))
        self.assertTrue(fixtures)
        for fixture in fixtures:
            with self.subTest(fixture):
                self.check_song_file(fixture)

    def check_song_file(self, fixture):
        """The file beside a real song: listed, Play, Stop and Reset on it,
        then the real song heard at its level, and Enter ends with 0."""
        folder = tempfile.mkdtemp(prefix="songdeck-hostile-")
        self.addCleanup(shutil.rmtree, folder, True)
        songs = os.path.join(folder, "songs")
        os.mkdir(songs)
        shutil.copy(os.path.join(FIXTURES, fixture), songs)
        tone(songs, "real.wav", 30.0)
        entries = os.listdir(songs)
        hostile, real = entries.index(fixture), entries.index("real.wav")

        term = Terminal(folder, server.env)
        self.addCleanup(term.close)
        panel = panel_of(term.wait_for_panel(2, timeout=10.0))
        self.assertEqual(panel[1 + hostile][3:-1].rstrip(), "songs/" + fixture)
        term.keys(*["Down"] * hostile, pause=0.03)
        term.keys("Tab", "Tab", "Enter", "Tab", "Enter", "Tab", "Enter", "Tab", pause=0.1)
        move = "Down" if real > hostile else "Up"
        term.keys(*[move] * abs(real - hostile), "Tab", "Tab", "Enter", pause=0.1)
        failure = server.not_heard(440.0, 0.5)
        term.keys("Tab", "Enter", "Tab", "Tab", "Enter", pause=0.1)
        self.assertIsNone(failure)
        self.assertEqual(term.exit_status(), 0)
        self.assertEqual(term.note(".stty-before"), term.note(".stty-after"))


if __name__ == "__main__":
    unittest.main()

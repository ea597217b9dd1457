"""songdeck's sound output alone, without the panel or a terminal: the
output driver (tests/output_driver.cpp) plays the songs of its folder
through the output the player opens, its keeper and the player's own
actions, read a line at a time, into a private server's null sink."""

import array
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import test_player

from harness import write_tone
from test_player import (OTHER_SONG, exact_pulseaudio, judge_counter_run, kept_servers, pipewire,
                         song_pieces, write_counter)

DRIVER = os.environ.get("OUTPUT_DRIVER", os.path.join(os.path.dirname(__file__), "..", "..",
                                                      "build", "tests", "output_driver"))
TONE_HZ = 997.0


def tearDownModule():
    for kept in kept_servers.values():
        if not isinstance(kept, RuntimeError):
            kept.close()


class Driver:
    """The output driver in `folder`, on `server`'s address."""

    def __init__(self, folder, server):
        self.process = subprocess.Popen([DRIVER], cwd=folder, env=server.env, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def send(self, *commands, pause=0.0):
        for command in commands:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
            answer = self.process.stdout.readline().strip()
            if answer != "ok" and not answer.startswith("status:"):
                raise AssertionError("the driver answered %r to %r; %s"
                                     % (answer, command, self.process.stderr.read()))
        time.sleep(pause)
        return answer

    def status(self):
        return self.send("status")[len("status:"):]

    def wait_for_status(self, wanted, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not wanted(self.status()):
            if time.monotonic() > deadline:
                raise AssertionError("the status line stayed %r" % self.status())
            time.sleep(0.1)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


class OutputTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="songdeck-output-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.songs = os.path.join(self.folder, "songs")
        os.mkdir(self.songs)

    def each_server(self):
        """PulseAudio whose null sink takes nothing back once rendered (what
        its monitor shows is then what was played, frame for frame), then
        PipeWire's server, each recording its sink and kept for the next
        test, as the player's tests have them."""
        return test_player.PlayerTest.with_pipewire(self, exact_pulseaudio())

    def drive(self, server):
        driver = Driver(self.folder, server)
        self.addCleanup(driver.close)
        return driver

    def test_each_action_lands_on_the_exact_frame(self):
        # Two songs that count their frames: every piece the sink played
        # begins where the action says, give or take one frame (Play after
        # Stop goes on from the held queue, Reset and another song start at
        # their first frame, a volume step takes back what is queued).
        write_counter(os.path.join(self.songs, "a.wav"), seconds=60)
        write_counter(os.path.join(self.songs, "b.wav"), seconds=60, first=OTHER_SONG)
        for server in self.each_server():
            with self.subTest(server=server.name):
                failures = []
                for _ in range(3):  # a busy machine's server may drop a period
                    failure = self.counter_run(server)
                    if failure is None:
                        break
                    failures.append(failure)
                    print("retry:", failure, file=sys.stderr)
                else:
                    self.fail("every run went wrong:\n" + "\n".join(failures))

    def counter_run(self, server):
        """Play, Stop, Play, Reset, Play on the other song; Stop, a volume
        step down and back, Play; Stop and Play on the first song: what
        judge_counter_run says of what the sink played."""
        names = os.listdir(self.songs)  # the menu's order
        first, other = names.index("a.wav"), names.index("b.wav")
        start = os.path.getsize(server.recording) // 4 * 4
        driver = self.drive(server)
        driver.send("volume 100", "select %d" % first, "play", pause=1.5)
        driver.send("stop", pause=1.0)
        driver.send("play", pause=1.5)
        driver.send("reset", pause=1.0)
        driver.send("select %d" % other, "play", pause=1.0)
        driver.send("stop", pause=1.0)
        driver.send("volume 99", "volume 100", pause=0.5)
        driver.send("play", pause=1.5)
        driver.send("stop", pause=1.0)
        driver.send("select %d" % first, "play", pause=2.0)
        self.assertEqual(driver.close(), 0)
        with open(server.recording, "rb") as raw:
            raw.seek(start)
            return judge_counter_run(song_pieces(array.array("H", raw.read()[:-4])[::2]))

    def test_output_opens_again_when_its_server_comes_back(self):
        # The server dies under a playing song: the status line says so, and
        # once the server is back the keeper opens the output again and the
        # song plays on, at the level it had.
        write_tone(os.path.join(self.songs, "tone.wav"), TONE_HZ, seconds=60)
        for server in self.each_server():
            with self.subTest(server=server.name):
                driver = self.drive(server)
                driver.send("volume 40", "play")
                self.assertIsNone(server.not_heard(TONE_HZ, 0.4))
                server.kill()
                driver.wait_for_status(lambda line: line.startswith("No sound"))
                server.start()
                server.start_recording()
                driver.wait_for_status(lambda line: line == "")
                self.assertIsNone(server.not_heard(TONE_HZ, 0.4))
                self.assertEqual(driver.close(), 0)


if __name__ == "__main__":
    unittest.main()

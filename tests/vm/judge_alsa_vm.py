#!/usr/bin/env python3
"""Judges what the sound-card virtual machine played (scripts/check-alsa-vm.sh).

  judge_alsa_vm.py --make-song PATH   writes the song: 60 s of a 997 Hz tone,
                                      48 kHz stereo 16-bit, at half of full
                                      scale (the card's own rate: nothing is
                                      converted on the way)
  judge_alsa_vm.py NOTES WAV          judges the card's WAV by the guest's notes
"""

import array
import math
import os
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from harness import sine_fit  # noqa: E402
from tone_breaks import TONE_HZ, breaks  # noqa: E402

RATE = 48000
AMPLITUDE = 0.5


def make_song(path):
    frames = 60 * RATE
    samples = array.array("h")
    for n in range(frames):
        value = round(AMPLITUDE * 32767 * math.sin(2 * math.pi * TONE_HZ * n / RATE))
        samples.extend((value, value))
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(samples.tobytes())


def read_left(path):
    with wave.open(path, "rb") as card:
        assert (card.getnchannels(), card.getsampwidth(), card.getframerate()) == (2, 2, RATE), \
            "the card's WAV is not 48 kHz stereo 16-bit"
        return array.array("h", card.readframes(card.getnframes()))[::2]


def read_notes(path):
    """[(time, DMA position or None, what)] and the screens, in order."""
    notes, screens = [], []
    with open(path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            if line.startswith("screen "):
                screens.append(line[len("screen "):])
                continue
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[0].replace(".", "").isdigit():
                notes.append((float(parts[0]), None if parts[1] == "-" else int(parts[1]),
                              parts[2]))
    return notes, screens


def main():
    if sys.argv[1] == "--make-song":
        make_song(sys.argv[2])
        return 0
    notes, screens = read_notes(sys.argv[1])
    left = read_left(sys.argv[2])
    print("WAV: %d frames (%.1f s)" % (len(left), len(left) / RATE))
    for t, hw, what in notes:
        print("%.3f %s %s" % (t, hw, what))
    for line in screens:
        print(line)
    # Levels every 100 ms, for a first look.
    step = RATE // 10
    print(" ".join("%.2f" % (math.sqrt(sum(x * x for x in left[i:i + step]) / step) / 32768)
                   for i in range(0, len(left) - step, step)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The virtual machine's judge of the default device (tests/vm/judge_alsa_vm.py),
where every change drops what the card holds and the card's runs follow one
another in its WAV: how many frames of the 997 Hz tone each join skipped or
played twice, at any level, on made-up recordings."""

import array
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vm"))
from judge_alsa_vm import RATE, TONE_HZ, phase_jumps  # noqa: E402


def joined(*runs):
    """16-bit samples of the tone made of `runs`: (first frame of the song,
    frames, level) each, one after another."""
    out = array.array("h")
    for first, frames, level in runs:
        out.extend(round(level * 32767 * math.sin(2 * math.pi * TONE_HZ * n / RATE))
                   for n in range(first, first + frames))
    return out


class PhaseJumpsTest(unittest.TestCase):
    def test_each_join_in_frames(self):
        # (runs, jumps expected)
        cases = [
            (((0, 30000, 0.25), (30000, 30000, 0.15)), []),  # a level step alone
            (((0, 30000, 0.25), (30003, 30000, 0.25)), [3]),
            (((0, 30000, 0.25), (29995, 30000, 0.15)), [-5]),
            (((0, 30000, 0.25), (30019, 20000, 0.25), (50019, 20000, 0.15)), [19]),
            (((0, 20000, 0.25), (20002, 20000, 0.15), (40001, 20000, 0.25)), [2, -1]),
        ]
        for runs, expected in cases:
            left = joined(*runs)
            with self.subTest(runs=runs):
                found = phase_jumps(left, 0, len(left))
                self.assertEqual(len(found), len(expected), found)
                for jump, frames in zip(found, expected):
                    self.assertAlmostEqual(jump, frames, delta=0.3)


if __name__ == "__main__":
    unittest.main()

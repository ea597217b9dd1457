"""The break counter of the benchmarks on made-up recordings: a clean 997 Hz
tone with one skip, repeat or gap of 1, 10, 50 or 100 ms at offsets across a
cycle and across the analysis blocks must show exactly one break."""

import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from tone_breaks import BLOCK, RATE, TONE_HZ, breaks  # noqa: E402

AMPLITUDE = 0.25 * 32767  # songdeck's tone at 50 % volume, as 16-bit samples


def tone(frames, phase=0.3):
    omega = 2 * math.pi * TONE_HZ / RATE
    return [round(AMPLITUDE * math.sin(omega * n + phase)) for n in range(frames)]


def skip(samples, at, length):
    return samples[:at] + samples[at + length:]


def repeat(samples, at, length):
    return samples[:at] + samples[at - length:]


def gap(samples, at, length):
    return samples[:at] + [0] * length + samples[at:]


class ToneBreaksTest(unittest.TestCase):
    def test_one_break_of_each_kind_length_and_offset(self):
        clean = tone(int(1.4 * RATE))
        base = 50 * BLOCK  # on a block boundary
        # Across one cycle (44.2 samples) and into the middle of a block.
        offsets = [0, 11, 23, 34, BLOCK // 2]
        for kind in (skip, repeat, gap):
            for ms in (1, 10, 50, 100):
                length = round(ms * RATE / 1000)
                for offset in offsets:
                    name = "%s of %d ms at +%d" % (kind.__name__, ms, offset)
                    found = breaks(kind(clean, base + offset, length))
                    self.assertIsNotNone(found, name)
                    self.assertEqual(found[0], 1, name)
                    if kind is gap and ms >= 50:
                        self.assertAlmostEqual(found[1], ms, delta=20, msg=name)
                    elif kind is not gap:
                        self.assertEqual(found[1], 0, name)

    def test_the_slip_that_moves_the_phase_least_is_found(self):
        # 997 x 7033 = 159 x 44100 + 1: this skip turns the phase by 1/44100
        # of a cycle, and a repeat of 37067 samples the other way.
        clean = tone(2 * RATE)
        self.assertEqual(breaks(skip(clean, 20000, 7033))[0], 1)
        self.assertEqual(breaks(repeat(clean[:RATE], 37067 + 1000, 37067) + clean[RATE:])[0], 1)

    def test_runs_without_breaks_and_runs_that_did_not_play(self):
        late = [0] * int(0.3 * RATE) + tone(RATE, phase=0.0)
        self.assertEqual(breaks(tone(RATE))[:2], (0, 0))
        count, lost, first = breaks(late)
        self.assertEqual((count, lost), (0, 0))
        self.assertIn(first - int(0.3 * RATE), range(0, 12))  # by a quarter cycle
        self.assertIsNone(breaks([0] * RATE))
        self.assertIsNone(breaks([3, -2, 1] * RATE))
        stopped = breaks(tone(RATE // 2) + [0] * (RATE // 2))
        self.assertEqual(stopped[0], 1)
        self.assertAlmostEqual(stopped[1], 500, delta=10)


if __name__ == "__main__":
    unittest.main()

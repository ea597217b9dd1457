"""The least-squares sine fit that judges a recorded tone (the converted-song
test and the fidelity benchmark): a tone's SINAD and amplitude on made-up
recordings, and silence, which a player that has not started yet leaves in
the recorder, judged as no tone at all."""

import math
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import sine_fit  # noqa: E402

RATE = 48000
FREQUENCY = 10000
FRAMES = 12000


def tone(amplitude, noise=0.0):
    """A tone with a small offset, and white noise of RMS `noise`."""
    rng = random.Random(1)
    omega = 2 * math.pi * FREQUENCY / RATE
    return [amplitude * math.sin(omega * n + 0.7) + 0.01 + rng.gauss(0, noise)
            for n in range(FRAMES)]


class SineFitTest(unittest.TestCase):
    def test_tones_and_silence(self):
        # (recording, SINAD range in dB, amplitude)
        cases = [
            ("a clean tone", tone(0.25), (200, math.inf), 0.25),
            # White noise of RMS 0.25e-4 under a tone of RMS 0.25/sqrt(2):
            # 20 log10(0.1768 / 0.25e-4) = 77.0 dB.
            ("a tone in noise", tone(0.25, noise=0.25e-4), (76.5, 77.5), 0.25),
            ("silence", [0.0] * FRAMES, (-math.inf, -math.inf), 0.0),
        ]
        for name, samples, (low, high), amplitude in cases:
            with self.subTest(name):
                sinad, fitted = sine_fit(samples, FREQUENCY, RATE)
                self.assertGreaterEqual(sinad, low)
                self.assertLessEqual(sinad, high)
                self.assertAlmostEqual(fitted, amplitude, places=4)


if __name__ == "__main__":
    unittest.main()

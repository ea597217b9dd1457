#!/usr/bin/env python3
"""Writes the bundled demo songs in demo/songs/: three short tunes, one each
in WAV, FLAC and MP3. They also serve as the tests' format fixtures. Needs
the flac and lame encoders (Debian packages flac and lame)."""

import math
import os
import struct
import subprocess
import tempfile
import wave

RATE = 22050
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "songs")

TUNES = {
    # name: (notes as semitones from A4, seconds per note, harmonics)
    "Morning Arpeggio": ([0, 4, 7, 12, 7, 4, 0, -5, 0, 4, 7, 12], 0.5, [1.0, 0.3, 0.1]),
    "Evening Bells": ([12, 7, 9, 4, 5, 0, 5, 7], 0.75, [1.0, 0.5, 0.25, 0.12]),
    "Night Walk": ([-12, -9, -5, -9, -12, -7, -3, -7], 0.75, [1.0, 0.2]),
}


def render(notes, seconds, harmonics):
    samples = []
    per_note = int(RATE * seconds)
    for note in notes:
        freq = 440.0 * 2 ** (note / 12)
        for n in range(per_note):
            t = n / RATE
            envelope = min(1.0, n / 200) * math.exp(-3 * t)
            value = sum(a * math.sin(2 * math.pi * freq * (k + 1) * t)
                        for k, a in enumerate(harmonics))
            samples.append(int(12000 * envelope * value / sum(harmonics)))
    return struct.pack("<%dh" % len(samples), *samples)


def write_wav(path, frames):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def main():
    os.makedirs(ROOT, exist_ok=True)
    (wav_name, flac_name, mp3_name) = TUNES
    write_wav(os.path.join(ROOT, wav_name + ".wav"), render(*TUNES[wav_name]))
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "tune.wav")
        write_wav(source, render(*TUNES[flac_name]))
        subprocess.run(["flac", "-s", "-f", "--best", "-o",
                        os.path.join(ROOT, flac_name + ".flac"), source], check=True)
        write_wav(source, render(*TUNES[mp3_name]))
        subprocess.run(["lame", "--quiet", "-b", "64", source,
                        os.path.join(ROOT, mp3_name + ".mp3")], check=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the big song files that bench/big_file_bench.cpp times, once, in
FOLDER/cases: for each size, one folder per kind holding one file. What
they are made from is kept in FOLDER/cache.

Usage: big_files.py FOLDER [SIZE_MB...]   (default sizes 1 100 1000)

Kinds (a file is made once and kept; "MB" is 10^6 bytes):
  header over zeros  a RIFF/WAVE header, then zeros to the end: millions of
                     empty chunks (sparse: the zeros take no disk)
  small chunks       a RIFF/WAVE header, then 16-byte chunks named LIST,
                     JUNK, bext, cue , smpl and id3 , to the end
  random .wav/.flac/.mp3
                     random bytes, one file hard-linked under three names
  valid WAV          16-bit stereo 44.1 kHz, a 10-second generated tune
                     repeated to the size
  valid FLAC         the tune repeated, encoded in one stream by flac -0
                     (raw input from a pipe), long enough for the size
  valid MP3          the tune encoded once by lame at 320 kbit/s without a
                     Xing tag, and the frames of that copied end to end
"""

import math
import os
import struct
import subprocess
import sys

RATE = 44100
TUNE_SECONDS = 10


def tune_pcm():
    """A 10-second stereo tune as 16-bit PCM: a melody over a chord with a
    little noise, so that the encoders have real work to do."""
    notes = [261.6, 293.7, 329.6, 349.2, 392.0, 440.0, 493.9, 523.3]
    samples = []
    noise = 12345
    for n in range(RATE * TUNE_SECONDS):
        t = n / RATE
        melody = math.sin(2 * math.pi * notes[(n * 2 // RATE) % 8] * t)
        chord = math.sin(2 * math.pi * 130.8 * t) + math.sin(2 * math.pi * 196.0 * t)
        noise = (noise * 1664525 + 1013904223) & 0xFFFFFFFF
        hiss = ((noise >> 16) / 65536.0 - 0.5) * 0.05
        samples.append(int((0.4 * melody + 0.2 * chord + hiss) * 20000))
        samples.append(int((0.3 * melody + 0.25 * chord - hiss) * 20000))
    return struct.pack("<%dh" % len(samples), *samples)


def wav_header(data_size):
    return (b"RIFF" + struct.pack("<I", min(data_size + 36, 0xFFFFFFFF)) + b"WAVE" +
            b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) +
            b"data" + struct.pack("<I", min(data_size, 0xFFFFFFFF)))


def write_repeated(out, block, size):
    """Writes `block` over and over, cut at `size` bytes."""
    while size > 0:
        part = block[:size]
        out.write(part)
        size -= len(part)


def make(path, write, cache):
    """Makes `path` in the cache and moves it into place when it is whole, so
    that a run cut short leaves nothing in a case's folder."""
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = os.path.join(cache, "partial")
    write(partial)
    os.rename(partial, path)
    print("made %s (%d bytes)" % (path, os.path.getsize(path)), file=sys.stderr)


def header_over_zeros(size):
    def write(path):
        with open(path, "wb") as out:
            out.write(b"RIFF" + struct.pack("<I", min(size - 8, 0xFFFFFFFF)) + b"WAVE")
            out.truncate(size)
    return write


def small_chunks(size):
    names = [b"LIST", b"JUNK", b"bext", b"cue ", b"smpl", b"id3 "]
    pattern = b"".join(name + struct.pack("<I", 8) + b"songdeck" for name in names) * 10923

    def write(path):
        with open(path, "wb") as out:
            out.write(b"RIFF" + struct.pack("<I", min(size - 8, 0xFFFFFFFF)) + b"WAVE")
            write_repeated(out, pattern, size - 12)
    return write


def random_bytes(size):
    def write(path):
        with open(path, "wb") as out:
            left = size
            while left > 0:
                out.write(os.urandom(min(left, 1 << 20)))
                left -= 1 << 20
    return write


def valid_wav(size, tune):
    def write(path):
        with open(path, "wb") as out:
            data_size = (size - 44) // 4 * 4
            out.write(wav_header(data_size))
            write_repeated(out, tune, data_size)
    return write


def valid_flac(size, tune, cache):
    # How many bytes a second of the tune takes once encoded, from one copy.
    sample = os.path.join(cache, "tune.flac")
    if not os.path.exists(sample):
        subprocess.run(flac_command(sample), input=tune, check=True)
    per_second = os.path.getsize(sample) / TUNE_SECONDS
    seconds = math.ceil(size / per_second)

    def write(path):
        encoder = subprocess.Popen(flac_command(path), stdin=subprocess.PIPE)
        write_repeated(encoder.stdin, tune, seconds * RATE * 4)
        encoder.stdin.close()
        if encoder.wait() != 0:
            raise RuntimeError("flac failed")
    return write


def flac_command(path):
    return ["flac", "-s", "-f", "-0", "--force-raw-format", "--endian=little", "--sign=signed",
            "--channels=2", "--bps=16", "--sample-rate=%d" % RATE, "-o", path, "-"]


def valid_mp3(size, tune, cache):
    sample = os.path.join(cache, "tune.mp3")
    if not os.path.exists(sample):
        subprocess.run(["lame", "--quiet", "-t", "-b", "320", "-", sample],
                       input=wav_header(len(tune)) + tune, check=True)
    with open(sample, "rb") as copy:
        frames = copy.read()

    def write(path):
        with open(path, "wb") as out:
            for _ in range(math.ceil(size / len(frames))):
                out.write(frames)
    return write


def write_tune(path):
    with open(path, "wb") as out:
        out.write(tune_pcm())


def main():
    folder = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [1, 100, 1000]
    cache = os.path.join(folder, "cache")
    os.makedirs(cache, exist_ok=True)
    tune_file = os.path.join(cache, "tune.pcm")
    make(tune_file, write_tune, cache)
    with open(tune_file, "rb") as pcm:
        tune = pcm.read()
    for mb in sizes:
        size = mb * 1000 * 1000
        case = lambda kind: os.path.join(folder, "cases", "%s-%04dMB" % (kind, mb))
        make(os.path.join(case("1-header-over-zeros"), "header-over-zeros.wav"),
             header_over_zeros(size), cache)
        make(os.path.join(case("2-small-chunks"), "small-chunks.wav"), small_chunks(size), cache)
        random = os.path.join(cache, "random-%04dMB" % mb)
        make(random, random_bytes(size), cache)
        for extension in ["wav", "flac", "mp3"]:
            link = os.path.join(case("3-random-" + extension), "random." + extension)
            if not os.path.exists(link):
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.link(random, link)
        make(os.path.join(case("4-valid-wav"), "song.wav"), valid_wav(size, tune), cache)
        make(os.path.join(case("5-valid-flac"), "song.flac"), valid_flac(size, tune, cache), cache)
        make(os.path.join(case("6-valid-mp3"), "song.mp3"), valid_mp3(size, tune, cache), cache)


if __name__ == "__main__":
    main()

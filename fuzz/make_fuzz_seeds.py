#!/usr/bin/env python3
"""Writes the fuzzer's seed songs into a folder (default build-fuzz/seeds):
one subfolder per format, wav/, flac/ and mp3/, of short tones in the
shapes a song file comes in. WAV: 8, 16, 24 and 32-bit integer and 32 and
64-bit float, mono and stereo, odd rates, extra chunks. FLAC: native and
in Ogg, several block sizes and compression levels. MP3: constant and
variable bit rates, with and without ID3 tags. Needs the flac and lame
encoders. Every seed is made here; none comes from elsewhere."""

import math
import os
import struct
import subprocess
import sys
import tempfile


def tone(rate, channels, frames, freq=440.0):
    """Samples in -1..1, interleaved."""
    out = []
    for n in range(frames):
        value = 0.6 * math.sin(2 * math.pi * freq * n / rate) * min(1.0, n / 32)
        for c in range(channels):
            out.append(value if c == 0 else -value / 2)
    return out


def pcm_bytes(samples, bits, is_float):
    if is_float:
        return struct.pack("<%d%s" % (len(samples), "f" if bits == 32 else "d"), *samples)
    if bits == 8:
        return bytes(int(128 + 127 * s) for s in samples)
    scale = 2 ** (bits - 1) - 1
    ints = [int(scale * s) for s in samples]
    if bits == 16:
        return struct.pack("<%dh" % len(ints), *ints)
    if bits == 24:
        return b"".join(struct.pack("<i", i)[:3] for i in ints)
    return struct.pack("<%di" % len(ints), *ints)


def chunk(name, body):
    pad = b"\0" if len(body) % 2 else b""
    return name + struct.pack("<I", len(body)) + body + pad


def wav(rate, channels, bits, is_float=False, frames=600, extra=(), extensible=False):
    data = pcm_bytes(tone(rate, channels, frames), bits, is_float)
    block = channels * bits // 8
    tag = 3 if is_float else 1
    if extensible:
        guid = struct.pack("<H", tag) + bytes.fromhex("000000001000800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits,
                          22, bits, (1 << channels) - 1) + guid
    else:
        fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + chunk(b"fmt ", fmt)
    for name, content in extra:
        body += chunk(name, content)
    body += chunk(b"data", data)
    if is_float:
        body = body.replace(b"data", chunk(b"fact", struct.pack("<I", frames)) + b"data", 1)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_seeds():
    info = chunk(b"INAM", b"seed\0") + chunk(b"IART", b"songdeck\0")
    return {
        "u8-mono-8000.wav": wav(8000, 1, 8),
        "s16-mono-22050.wav": wav(22050, 1, 16),
        "s16-stereo-44100.wav": wav(44100, 2, 16),
        "s24-stereo-48000.wav": wav(48000, 2, 24),
        "s32-mono-96000.wav": wav(96000, 1, 32),
        "f32-stereo-48000.wav": wav(48000, 2, 32, is_float=True),
        "f64-mono-11025.wav": wav(11025, 1, 64, is_float=True),
        "s16-stereo-7350-extensible.wav": wav(7350, 2, 16, extensible=True),
        "s24-6ch-32000-extensible.wav": wav(32000, 6, 24, frames=200, extensible=True),
        "s16-mono-44100-list-cue.wav": wav(44100, 1, 16, extra=[
            (b"LIST", b"INFO" + info), (b"cue ", struct.pack("<I", 0)), (b"junk", b"\0" * 7)]),
        "f32-stereo-17-odd-rate.wav": wav(17, 2, 32, is_float=True, frames=40),
    }


def encode(args, target):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(target, "rb") as f:
        return f.read()


def flac_seeds(scratch):
    seeds = {}
    sources = {
        "s16-stereo-44100": wav(44100, 2, 16, frames=2400),
        "s16-mono-8000": wav(8000, 1, 16, frames=1200),
        "s24-stereo-96000": wav(96000, 2, 24, frames=2400),
    }
    variants = [("b192-l0", ["-0", "-b", "192"]), ("b1152-l5", ["-5", "-b", "1152"]),
                ("b4096-l8", ["-8", "-b", "4096"]), ("b576-l3", ["-3", "-b", "576"])]
    for name, data in sources.items():
        source = os.path.join(scratch, name + ".wav")
        with open(source, "wb") as f:
            f.write(data)
        for variant, options in variants:
            for ogg in (False, True):
                target = os.path.join(scratch, "out.flac")
                args = ["flac", "-s", "-f", "--no-padding"] + options + (["--ogg"] if ogg else [])
                if name == "s16-mono-8000" and variant == "b576-l3":
                    args = args[:4] + ["-T", "TITLE=seed", "--padding=64"] + args[4:]
                seeds["%s-%s%s.flac" % (name, variant, "-ogg" if ogg else "")] = encode(
                    args + ["-o", target, source], target)
    return seeds


def mp3_seeds(scratch):
    seeds = {}
    sources = {"mono-22050": wav(22050, 1, 16, frames=4000),
               "stereo-44100": wav(44100, 2, 16, frames=6000),
               "stereo-32000": wav(32000, 2, 16, frames=5000)}
    variants = [("cbr32", ["-b", "32"]), ("cbr128", ["-b", "128"]), ("vbr2", ["-V", "2"]),
                ("vbr7", ["-V", "7"]), ("cbr64-id3v1", ["-b", "64", "--id3v1-only", "--tt", "seed"]),
                ("cbr64-id3v2", ["-b", "64", "--id3v2-only", "--tt", "seed", "--ta", "songdeck"]),
                ("vbr5-notag", ["-V", "5", "-t"])]
    for name, data in sources.items():
        source = os.path.join(scratch, name + ".wav")
        with open(source, "wb") as f:
            f.write(data)
        for variant, options in variants:
            target = os.path.join(scratch, "out.mp3")
            seeds["%s-%s.mp3" % (name, variant)] = encode(
                ["lame", "--quiet"] + options + [source, target], target)
    return seeds


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build-fuzz", "seeds")
    with tempfile.TemporaryDirectory() as scratch:
        formats = {"wav": wav_seeds(), "flac": flac_seeds(scratch), "mp3": mp3_seeds(scratch)}
    for fmt, seeds in formats.items():
        os.makedirs(os.path.join(out, fmt), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(out, fmt, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

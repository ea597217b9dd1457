#!/usr/bin/env python3
"""The level of a card's WAV (the virtual machine's, bench/bench-pulse-vm.sh)
as a line of one mark per 100 ms of its left channel, 100 marks a row: "#"
the tone at the slider's 50 % (over 0.12 of full scale, RMS), "+" at a
lower level (a volume step down), "-" quieter still (the edge of a gap),
"." silence. A tone that plays whole is an unbroken run of "#".

Usage: card_levels.py CARD.WAV"""

import array
import math
import sys
import wave


def marks(path):
    with wave.open(path) as card:
        rate, channels = card.getframerate(), card.getnchannels()
        samples = array.array("h")
        samples.frombytes(card.readframes(card.getnframes()))
    left = samples[0::channels]
    block = rate // 10
    line = []
    for start in range(0, len(left), block):
        piece = left[start:start + block]
        rms = math.sqrt(sum(x * x for x in piece) / max(1, len(piece))) / 32768
        line.append("#" if rms > 0.12 else "+" if rms > 0.05 else "-" if rms > 0.001 else ".")
    return "".join(line)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    line = marks(sys.argv[1])
    for start in range(0, len(line), 100):
        print("%4d s  %s" % (start // 10, line[start:start + 100]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Finds the breaks in a recorded pure tone: every gap, skip or repeat.

The tone is 997 Hz at 44.1 kHz. 997 is prime and shares no factor with
44,100, so the tone's phase repeats only once a second: a skip or a repeat
of any length under a second moves the phase, and no block or period length
of a player or sound server can hide one (a 440 Hz tone repeats every
50 ms, so a slip of 50 or 100 ms would leave it seamless).

Three tests, each blind where another sees:
- the sample recurrence of a clean sine, x[n+1] = 2 cos(w) x[n] - x[n-1],
  departs at any sudden step (a gap's edges, most splices);
- the tone's phase, fitted by least squares on every block against the
  sample index itself, stays constant while the tone runs on; a splice that
  lands where the recurrence barely moves still shifts it;
- a block whose fitted amplitude is under half the tone's is quiet: those
  stretches are the milliseconds lost.

Broken places closer than 20 ms are one break. The analysis starts at the
first sample of the tone actually heard, so a late start is no break; a
recording in which the tone is never heard is a failed run (None)."""

import math

RATE = 44100
TONE_HZ = 997
TOLERANCE = 0.01  # of the tone's amplitude, for the recurrence
PHASE_TOLERANCE = 5e-5  # radians; the smallest slip under a second moves it 1.4e-4
BLOCK = 441  # 10 ms
JOIN = int(0.020 * RATE)


def _fit(samples, start, omega):
    """(cosine, sine) coefficients of the tone in samples[start:start+BLOCK],
    by least squares, with the phase counted from sample 0."""
    scc = sss = scs = xc = xs = 0.0
    for n in range(start, start + BLOCK):
        c = math.cos(omega * n)
        s = math.sin(omega * n)
        x = samples[n]
        scc += c * c
        sss += s * s
        scs += c * s
        xc += x * c
        xs += x * s
    det = scc * sss - scs * scs
    return (xc * sss - xs * scs) / det, (xs * scc - xc * scs) / det


def onset(samples):
    """(the tone's amplitude, index of its first sample heard) in
    `samples`, or None when no tone was heard at all."""
    blocks = len(samples) // BLOCK
    if blocks < 4:
        return None
    peaks = [max(abs(x) for x in samples[b * BLOCK:(b + 1) * BLOCK]) for b in range(blocks)]
    # The tone's own level: what most of the loudest blocks reach, so that a
    # run that is mostly silent is still judged against the tone it played.
    amplitude = sorted(peaks)[blocks - 1 - blocks // 10]
    if amplitude < 64:  # 16-bit samples: nothing but noise
        return None
    return amplitude, next(n for n, x in enumerate(samples) if abs(x) >= 0.5 * amplitude)


def breaks(samples, frequency=TONE_HZ, rate=RATE):
    """(breaks, milliseconds lost, index of the first tone heard) in
    `samples`, or None when no tone was heard at all."""
    omega = 2 * math.pi * frequency / rate
    blocks = len(samples) // BLOCK
    found = onset(samples)
    if found is None:
        return None
    amplitude, first = found
    # Blocks from the first whole one after the tone began.
    start_block = -(-first // BLOCK)
    broken = []
    limit = TOLERANCE * amplitude
    c = 2 * math.cos(omega)
    x = samples
    for n in range(first + 1, len(x) - 1):
        if abs(x[n + 1] - c * x[n] + x[n - 1]) > limit:
            broken.append(n)
    quiet = 0
    previous = None
    for b in range(start_block, blocks):
        at = b * BLOCK
        a, s = _fit(samples, at, omega)
        if math.hypot(a, s) < 0.5 * amplitude:
            quiet += 1
            broken += [at, at + BLOCK - 1]
            previous = None
            continue
        phase = math.atan2(a, s)
        if previous is not None:
            step = (phase - previous + math.pi) % (2 * math.pi) - math.pi
            if abs(step) > PHASE_TOLERANCE:
                broken.append(at)
        previous = phase
    broken.sort()
    count = 0
    last = -JOIN - 1
    for n in broken:
        if n - last > JOIN:
            count += 1
        last = n
    return count, quiet * BLOCK * 1000 / rate, first

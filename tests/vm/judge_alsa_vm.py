#!/usr/bin/env python3
"""Judges what the sound-card virtual machine played (scripts/ci/check-alsa-vm.sh).

  judge_alsa_vm.py --make-song PATH   writes the song: 60 s of a 997 Hz tone
                                      after 50 ms of silence (where Reset is
                                      heard), 48 kHz stereo 16-bit, at half of
                                      full scale (the card's own rate: nothing
                                      is converted on the way)
  judge_alsa_vm.py NOTES WAV          judges the card's WAV by the guest's notes
  judge_alsa_vm.py --figures NOTES WAV  prints what it measures, judging
                                      nothing (bench/bench-alsa-vm.sh: cmus,
                                      or another build, in the guest)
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
SILENT_HEAD = RATE // 20


def make_song(path):
    frames = 60 * RATE
    samples = array.array("h")
    for n in range(frames):
        value = 0 if n < SILENT_HEAD else round(
            AMPLITUDE * 32767 * math.sin(2 * math.pi * TONE_HZ * n / RATE))
        samples.extend((value, value))
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(samples.tobytes())


# The median and the longest (s) that Stop, Play, a volume step and Reset
# may take, from the key to the card, on each way to it (a key's median
# no later than cmus's on the same card + 2 ms, or 10 ms: + 6 ms, or 30,
# on PipeWire, whose graph hears a change at its next cycle, and the
# longest through any phase of it).
# ALSA: each at once, taken back from what the card holds. Before songdeck's
# own ALSA output, which waited for the device's queue, Stop took 36 to 57
# ms, a volume step 39 to 55 and Reset 36 to 56; songdeck's own, 1 to 6 ms
# each (bench/bench-alsa-vm.sh, 2027-01-04).
# PulseAudio, either way it schedules the card: 3 to 10 ms each, the volume
# step 8 to 10 since it is written 5 ms ahead of what the sink plays, in one
# piece over all that the server had read (it was 28 to 29 ms, written 25 ms
# ahead); PipeWire, its graph's cycle 1024 frames (21 ms): 24 to 95 ms
# (bench/bench-alsa-vm.sh --boot=NAME, 2027-01-04 and -05).
KEY_BOUNDS = {
    None: {"": (0.010, 0.010)},
    "pulseaudio": {"": (0.010, 0.015)},
    "pipewire": {"": (0.100, 0.150)},
}
# How much more silence than the song's own silent start may come before it
# after Reset, in frames. Through a server Reset corks the stream and
# flushes it, and the sink plays silence until the new queue is there:
# PulseAudio 144 to 336 frames (3 to 7 ms) on the card; PipeWire, 0.3.65
# and 1.4 alike, none, two or four cycles of its graph (1024 frames each),
# in 65 Resets over 13 boots (2027-01-04 and -05). The bound leaves twice
# that room.
RESET_LATE = {None: 2, "pulseaudio": RATE // 50, "pipewire": 8 * 1024 + 2}


def read_left(path):
    with wave.open(path, "rb") as card:
        assert (card.getnchannels(), card.getsampwidth(), card.getframerate()) == (2, 2, RATE), \
            "the card's WAV is not 48 kHz stereo 16-bit"
        return array.array("h", card.readframes(card.getnframes()))[::2]


def read_notes(path):
    """[(time, DMA position or None, what)] and the screens, in order, with
    what a sound server said of the card and the streams among them."""
    notes, screens = [], []
    with open(path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            if line.startswith(("screen ", "server-")):
                screens.append(line.split(" ", 1)[1] if line.startswith("screen ") else line)
                continue
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[0].replace(".", "").isdigit():
                notes.append((float(parts[0]), None if parts[1] == "-" else int(parts[1]),
                              parts[2]))
    return notes, screens


def block_levels(left, start, end, block):
    """RMS (fraction of full scale) of each `block` frames in [start, end)."""
    return [math.sqrt(sum(x * x for x in left[i:i + block]) / block) / 32768
            for i in range(start, end - block + 1, block)]


def change_after(left, frame, changed, hold=0.05, span=1.0):
    """Seconds from `frame` to the first 1 ms block after which changed(rms)
    holds for `hold` seconds; None if none within `span`."""
    block = RATE // 1000
    levels = block_levels(left, frame, frame + int(span * RATE), block)
    run = int(hold * 1000)
    for n in range(len(levels) - run):
        if all(changed(rms) for rms in levels[n:n + run]):
            return n * block / RATE
    return None


def silence_from(left, frame, span=RATE, length=RATE // 1000):
    """The first frame at or after `frame` that starts `length` frames (1 ms
    unless given) of digital silence, within `span` frames; None if none."""
    run = 0
    for n in range(frame, min(frame + span, len(left))):
        run = run + 1 if left[n] == 0 else 0
        if run == length:
            return n - run + 1
    return None


def sound_from(left, frame, span=RATE):
    """The first frame at or after `frame` that is not silent; None if none."""
    return next((n for n in range(frame, min(frame + span, len(left))) if left[n] != 0), None)


def silence_after_stop(left, stop):
    """Where the silence that a Stop at WAV frame `stop` began starts, and
    where the sound after it comes back (within 8 s); None where either was
    not found."""
    end = None if stop is None else silence_from(left, stop)
    start = None if end is None else sound_from(left, end, span=8 * RATE)
    return (end, start) if start is not None else None


def resumed_breaks(left, stop):
    """The breaks in the tone joined across a Stop (at WAV frame `stop`)
    and the Play after it, with the silence between them cut out: 0 when
    Play went on from the frame after the last one heard, with nothing
    skipped and nothing that was queued before the Stop played again. None
    when either edge was not found."""
    edges = silence_after_stop(left, stop)
    if edges is None:
        return None
    end, start = edges
    side = RATE // 5
    found = breaks(left[end - side:end] + left[start:start + side], TONE_HZ, RATE)
    return None if found is None else found[0]


def wav_frames(notes, left):
    """The notes of the first player, each with its frame in the WAV in
    place of the card's DMA position. The player stops the card while
    nothing plays, and the WAV goes on only while the card runs; a run's DMA
    position counts from nought. So each run after a Stop begins in the WAV
    where the tone comes back after the silence that the Stop began, and
    what the card noted during it counts from there; a run that a Reset
    began (a player that drops what the card holds and starts it again)
    begins where the song's silent start is heard. A card that ran dry
    stopped with no silence in the WAV, and its next run begins where its
    position was then, give or take what qemu held: the frames placed from
    there are marked inexact (the fourth field) until the next Stop."""
    placed, base, last_hw, last_key, dry, exact = [], 0, None, None, None, True
    last_when = last_frame = None
    for when, hw, what in notes:
        if what.startswith("exit"):
            break
        if hw is not None and last_hw is not None and hw < last_hw:
            begun = None
            if last_key is not None and last_key[1] is not None and dry is None:
                if last_key[0] == "reset":
                    begun = silence_from(left, last_key[1], span=RATE // 2)
                else:
                    edges = silence_after_stop(left, last_key[1])
                    begun = None if edges is None else edges[1]
            if dry is not None:
                base, dry, exact = dry, None, False
            elif begun is not None:
                base, exact = begun, True
            elif last_frame is not None:
                # No silence where a key began the run: the card ran dry
                # unnoted, or a player that pauses it started it anew. The
                # run is placed by the guest's clock, its frames inexact.
                base = last_frame + round((when - last_when) * RATE) - hw
                exact = False
            else:
                return None
        if what.startswith("stalled XRUN"):
            dry = base + hw
        frame = None if hw is None else base + hw
        if what in ("stop", "reset"):
            last_key = (what, frame)
        if hw is not None:
            last_hw, last_when, last_frame = hw, when, frame
        placed.append((when, frame, what, exact))
    return placed


def phase_jumps(left, start, end):
    """Where the tone's phase in left[start:end] jumps, block to block (10 ms
    blocks; a jump spread over the next two blocks counts once): each jump
    in frames of the tone, positive where frames were skipped, negative
    where played twice. A jump tells frames apart up to 24 either way:
    beyond that the tone's phase comes round again, and a longer skip may
    look short."""
    omega = 2 * math.pi * TONE_HZ / RATE
    block = RATE // 100
    jumps, last, previous = [], None, None
    for at in range(start, end - block, block):
        c = s = 0.0
        for n in range(at, at + block):
            c += left[n] * math.cos(omega * n)
            s += left[n] * math.sin(omega * n)
        phase = math.atan2(s, c)
        if previous is not None:
            # (the fit's angle falls as the tone's own phase rises)
            step = math.remainder(previous - phase, 2 * math.pi) / omega
            if abs(step) > 0.1:
                if last is not None and at - last <= 2 * block:
                    jumps[-1] += step
                else:
                    jumps.append(step)
                last = at
        previous = phase
    return jumps


def card_start(word, clocks):
    """The card's start that `word` gives (the monotonic clock, s) on the
    guest's clock; None where it gives none."""
    try:
        return float(word) + min(clocks)
    except ValueError:
        return None


def clock_keys(notes, clocks):
    """On a device that cannot rewind, by the guest's clock: Stop to the
    guest seeing the card stop (the device dropped), a volume step and Reset
    to the card starting anew with the new mix, for each key noted."""
    found = {"stop": [], "volume-down": [], "reset": []}
    for n, (key, _, what) in enumerate(notes):
        if what not in found:
            continue
        answer = next((note for note in notes[n + 1:n + 3]
                       if note[2].startswith(("stop-card", "restarted", "TIMEOUT"))), None)
        answered = None if answer is None or answer[2].startswith("TIMEOUT") else \
            answer[0] if what == "stop" else card_start(answer[2].split()[-1], clocks)
        found[what].append(None if answered is None else answered - key)
    return found["stop"], found["volume-down"], found["reset"]


def each_ms(values):
    return " ".join("-" if v is None else "%d" % round(v * 1000) for v in values)


def spread(values):
    found = sorted(round(v * 1000) for v in values if v is not None)
    if not found:
        return "none found"
    return "%d ms (%d to %d%s)" % (found[len(found) // 2], found[0], found[-1],
                                   ", %d not found" % (len(values) - len(found))
                                   if len(found) < len(values) else "")


def stall_losses(notes, placed, left):
    """For each time the guest stopped the player, its length (ms) and what
    was lost, in words: where the card ran dry it stopped, which leaves no
    silence in the WAV, so the time between its stop and its start again;
    else the breaks in what the card played around the stall."""
    found = []
    for n, (_, frame, what, _) in enumerate(placed):
        if not what.startswith("stall "):
            continue
        stalled = placed[n + 1] if n + 1 < len(placed) else (0, 0, "", True)
        over = placed[n + 2][2].split() if n + 2 < len(placed) else []
        if stalled[2].startswith("stalled XRUN") and over[:2] == ["stall-over", "RUNNING"]:
            # It ran dry once it had played what it held at the stall's
            # start, and played again at the guest's next note (within a few
            # milliseconds: the guest watches for it).
            when, hw, _ = notes[n]
            ran_dry = when + (int(what.split()[2]) - hw) / RATE
            lost = "the card ran dry, %d ms lost" % round((notes[n + 2][0] - ran_dry) * 1000)
        elif frame is None:
            lost = "not placed in the WAV (the card did not run)"
        elif not placed[n][3]:
            lost = "not placed in the WAV (the card's run before it was placed by the clock)"
        else:
            heard = breaks(left[frame - RATE // 2:frame + 3 * RATE], TONE_HZ, RATE)
            lost = None if heard is None else "%d breaks, %d ms lost" % heard[:2]
        found.append((int(what.split()[1]), lost))
    return found


def usage_notes(notes, word):
    """The guest's notes "WORD WHAT COUNT COUNT", by WHAT: when each was
    noted, and its two counts."""
    usage = {}
    for when, _, what in notes:
        words = what.split()
        if words[0] == word and len(words) == 4:
            usage[words[1]] = (when, int(words[2]), int(words[3]))
    return usage


def usage_text(notes):
    """The player's share of the guest's processor while it played and while
    it waited, and its resident memory while it played, from the guest's
    "usage" notes."""
    usage = usage_notes(notes, "usage")

    def share(start, end):
        if start not in usage or end not in usage:
            return "-"
        (began, ticks, _), (ended, later, _) = usage[start], usage[end]
        return "%.2f %%" % ((later - ticks) / 100 / (ended - began) * 100)

    memory = usage.get("playing-to", (0, 0, 0))[2]
    return ("the player's CPU time: %s of the guest's processor while playing, %s while "
            "waiting; %.1f MB resident while playing"
            % (share("playing-from", "playing-to"), share("waiting-from", "waiting-to"),
               memory / 1024))


def server_usage_text(notes):
    """The sound server's share of the guest's processor while the player
    played, and its wake-ups a second, from the guest's "server-usage"
    notes; None without them."""
    usage = usage_notes(notes, "server-usage")
    if "playing-from" not in usage or "playing-to" not in usage:
        return None
    (began, ticks, switches), (ended, later, more) = usage["playing-from"], usage["playing-to"]
    return ("the server's CPU time while the player played: %.2f %% of the guest's processor, "
            "%d wake-ups a second" % ((later - ticks) / (ended - began),
                                      round((more - switches) / (ended - began))))


def verdict(screens, problems):
    """Prints the screens and each problem; the judge's exit status."""
    print("\n".join(screens))
    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


def main():
    if sys.argv[1] == "--make-song":
        make_song(sys.argv[2])
        return 0
    figures = sys.argv[1] == "--figures"
    notes, screens = read_notes(sys.argv[-2])
    left = read_left(sys.argv[-1])
    problems = []
    expected_rms = AMPLITUDE * 0.5 / math.sqrt(2)  # the song at the slider's 50 %
    print("the card played %.1f s" % (len(left) / RATE))
    # (by a note's first word: the rest is what the guest read with it)
    by_name = {}
    for when, frame, what in notes:
        by_name.setdefault(what.split()[0], []).append((when, frame))
    # Where the card started on Play, on the guest's clock (the card notes
    # it on the monotonic clock).
    clocks = [when - int(what.split()[1]) / 1e9 for when, _, what in notes
              if what.startswith("clocks ")]
    started = [card_start(what.split()[-1], clocks) for _, _, what in notes
               if what.startswith("play-running ")]
    # The user's own default device: every change drops what it holds and
    # starts the card anew, which leaves nothing of the drop in the WAV
    # (the card's runs follow one another there), so the keys are timed by
    # the guest's clock and the card's, and the tone from Play up to the
    # first Reset must go on with no frame skipped or repeated.
    own_default = any(what == "device default" for _, _, what in notes)
    # Through a desktop's sound server, which holds the card: the first
    # section only.
    server = next((what.split()[1] for _, _, what in notes if what.startswith("server ")), None)
    placed = [(when, None, what, False) for when, _, what in notes] if own_default \
        else wav_frames(notes, left)
    if placed is None:
        problems.append("a run of the card after a Stop was not found in the WAV")
        placed = []
    at = {}
    for when, frame, what, exact in placed:
        at.setdefault(what.split()[0], []).append((when, frame if exact else None))
    stalls = [] if own_default else stall_losses(notes, placed, left)
    if server and not any(what.startswith("server ") and "alsa_output" in what
                          for _, _, what in notes):
        problems.append("the sound server made no sink of the card")
    needed = ["panel", "play", "window-end", "play-running", "stop-last", "done"]
    if not figures and server is None:
        needed += ["busy-line", "card-free", "sound-back",
                   "card-removed", "card-gone-line", "card-rescan", "card-back"]
    for what in needed:
        if what not in by_name:
            problems.append("the guest never noted %r" % what)
    if not stalls and not own_default:
        problems.append("the guest never stalled the player")
    exits = [what for _, _, what in notes if what.startswith("exit")]
    if set(exits) != {"exit 0"} or not figures and len(exits) != (1 if server else 2):
        problems.append("the player did not end with status 0 each time: %s" % exits)
    for _, _, what in notes:
        if what.startswith("TIMEOUT"):
            problems.append("the guest timed out waiting for " + what.split(" ", 1)[1])
    if problems:
        return verdict(screens, problems)

    # The first player's stream is the first thing the card played, so its
    # frames are the WAV's from the start, and the card's DMA position at a
    # key is the frame a real card plays at that moment.
    # (A player that opens the card only on Play notes no position there.)
    play = 0 if own_default else at["play"][0][1] or 0
    # (where the card ran dry in a stall, the window's end is placed give
    # or take some milliseconds)
    window_end = 19 * RATE if own_default else next(
        frame for _, frame, what, _ in placed if what == "window-end")
    heard = breaks(left[play:window_end], TONE_HZ, RATE)
    level = expected_rms
    if heard is None:
        if figures:
            print("whole song: no tone found after Play")
        else:
            problems.append("no tone after Play")
    else:
        count, lost, first = heard
        start = play + first + RATE // 2
        fit = sine_fit([x / 32768 for x in left[start:start + RATE // 4]], TONE_HZ, RATE)
        rms = block_levels(left, start, start + RATE, RATE)[0]
        seconds = (window_end - play - first) / RATE
        print("whole song: %d breaks (%d ms lost) in %.1f s from the first tone; "
              "RMS %.4f (expected %.4f), SINAD of a 997 Hz fit %.0f dB"
              % (count, lost, seconds, rms, expected_rms, fit[0]))
        if not figures and (count or seconds < 15):
            problems.append("the tone broke up, or played too short a time")
        if figures:
            level = rms  # another player's 50 % is not songdeck's
        elif abs(rms - expected_rms) > expected_rms * 0.05:
            problems.append("the tone's level is not the slider's")
        if not figures and fit[0] < 60:
            problems.append("the tone is not a clean 997 Hz")
    for ms, lost in stalls:
        print("the player stopped for %d ms: %s" % (ms, lost or "no tone"))
        if not figures and (lost is None or not lost.startswith("0 breaks")):
            problems.append("the player lost music when it stopped for %d ms" % ms)

    slip = None
    if own_default:
        stops, volumes, resets = clock_keys(notes, clocks)
        plays = [None if start is None else start - key
                 for (key, _), start in zip(by_name.get("play-again", []), started)]
        # From Play to the first Reset's silent start: Stop and Play, and
        # the volume steps, each dropped what the device held.
        onset = sound_from(left, 0)
        first_reset = None if onset is None else silence_from(left, onset, span=len(left))
        if first_reset is not None:
            slip = phase_jumps(left, onset + RATE // 100, first_reset - RATE // 100)
            print("the tone from Play to the first Reset, through the Stops, Plays and volume "
                  "steps, each dropped: %d jumps, frames skipped (-: played twice): %s"
                  % (len(slip), " ".join("%.1f" % jump for jump in slip)))
    else:
        # Stop: to the first millisecond of digital silence (the card stops soon
        # after, and the WAV with it); where the player paused or stopped the
        # card at once, which leaves no silence in the WAV, to the guest's note
        # that the card no longer ran.
        card_stops = []
        for (key, _), (again, _) in zip(by_name.get("stop", []), by_name.get("play-again", [])):
            card_stops.append(next(((when, hw) for when, hw, what in notes
                                    if what.startswith("stop-card") and key <= when <= again),
                                   None))
        stops = []
        for (key, frame), card_stop in zip(at.get("stop", []), card_stops):
            silent = None if frame is None else silence_from(left, frame, span=RATE // 2)
            if card_stop is not None and (silent is None
                                          or card_stop[0] - key < (silent - frame) / RATE):
                stops.append(card_stop[0] - key)
            else:
                stops.append(None if silent is None else (silent - frame) / RATE)
        # A volume step: to halfway between the levels before and after it
        # (songdeck's 50 and 30 %).
        volumes, step_levels, step_jumps = [], [], []
        for _, frame in at.get("volume-down", []):
            if frame is None:
                volumes.append(None)
                continue
            if figures:
                before = block_levels(left, frame - RATE // 4, frame - RATE // 20, RATE // 5)[0]
                after = block_levels(left, frame + RATE, frame + RATE * 5 // 4, RATE // 4)[0]
                middle = (before + after) / 2
            else:
                middle = expected_rms * (1 + 0.3 / 0.5) / 2
            volumes.append(change_after(left, frame, lambda rms, middle=middle: rms < middle))
            # The level it settled at, against the tone's just before it.
            before = block_levels(left, frame - RATE // 4, frame - RATE // 20, RATE // 5)[0]
            after = block_levels(left, frame + RATE // 2, frame + RATE, RATE // 2)[0]
            step_levels.append(after / before if before > 0 else None)
            # The tone through the step down and the step back up, 1.5 s
            # later: no frame skipped or played twice where the new level
            # was written over what was queued.
            step_jumps.append([jump for jump in phase_jumps(left, frame - RATE // 5,
                                                           frame + RATE * 5 // 2)
                               if abs(jump) > 1])
        # Play: where the card had stopped or paused, from the key to where the
        # card started again, and on to the tone in what it played from there;
        # where it ran on, from the key's frame to the tone.
        plays = []
        for (key, key_frame), (_, frame), (_, hw), start, (_, stop_hw), card_stop in zip(
                at.get("play-again", []), at.get("play-running", []),
                by_name.get("play-running", []), started, by_name.get("stop", []), card_stops):
            if hw is not None and stop_hw is not None and hw < stop_hw:
                # A new run: the tone from its first frame.
                heard = None if frame is None else change_after(left, frame - hw,
                                                                lambda rms: rms > level * 0.5)
                plays.append(None if start is None or heard is None else start - key + heard)
            elif card_stop is not None:
                plays.append(None if start is None else start - key)  # paused, and went on
            else:
                plays.append(None if key_frame is None else
                             change_after(left, key_frame, lambda rms: rms > level * 0.5))
        # Reset, while the song plays: to the first millisecond of the silence
        # that the song starts with.
        resets, reset_heads = [], []
        for _, frame in at.get("reset", []):
            silent = None if frame is None else silence_from(left, frame, span=RATE // 2)
            resets.append(None if silent is None else (silent - frame) / RATE)
            # The song again from its first frame: its whole silent start,
            # then its tone.
            back = None if silent is None else sound_from(left, silent, span=RATE // 2)
            reset_heads.append(None if back is None else back - silent)
    print("Stop to silence: %s; each: %s" % (spread(stops), each_ms(stops)))
    print("Play after 1.5 s of rest to the tone: %s; each: %s" % (spread(plays), each_ms(plays)))
    print("volume step (50 to 30 %%) to halfway: %s; each: %s" % (spread(volumes),
                                                                  each_ms(volumes)))
    if not own_default:
        print("the silence after each Reset, frames (the song's own: %d): %s"
              % (SILENT_HEAD, " ".join("-" if n is None else str(n) for n in reset_heads)))
        print("frames skipped (-: played twice) through each volume step down and up: %s"
              % " / ".join(" ".join("%.1f" % jump for jump in jumps) or "none"
                           for jumps in step_jumps))
        print("the level after each volume step, of the tone's before it (songdeck's "
              "30/50 is 0.600): %s" % " ".join("-" if r is None else "%.3f" % r
                                               for r in step_levels))
    print("Reset to the song's silent start: %s; each: %s" % (spread(resets), each_ms(resets)))
    joins = [resumed_breaks(left, stop) for _, stop in at.get("stop", [])]
    print("breaks where the tone, its silence cut out, goes on after Play: %s"
          % " ".join("-" if found is None else str(found) for found in joins))
    print(usage_text(notes))
    if server_usage_text(notes):
        print(server_usage_text(notes))
    if server:
        print("seven seconds after the last Stop: %s"
              % ("the stream rests" if "stream-resting" in by_name else "the stream plays on"))
    else:
        print("seven seconds after the last Stop: %s"
              % ("the card let go" if "card-let-go" in by_name else "the card held"))
    if figures:
        return verdict(screens, problems)
    if any(len(found) != 5 or None in found for found in (stops, plays, volumes, resets)):
        problems.append("a Stop, a Play, a volume step or a Reset was not heard in time")
    bounds = KEY_BOUNDS.get(server, KEY_BOUNDS[None])
    for name, found in (("Stop", stops), ("Play", plays), ("a volume step", volumes),
                        ("Reset", resets)):
        bound = bounds.get(name, bounds[""])
        heard = sorted(value for value in found if value is not None)
        if heard and (heard[-1] > bound[1] or heard[len(heard) // 2] > bound[0]):
            problems.append("%s took more than %d ms (each) or %d ms (the median)"
                            % (name, round(bound[1] * 1000), round(bound[0] * 1000)))
    if not own_default:
        late = RESET_LATE.get(server, RESET_LATE[None])
        if len(reset_heads) != 5 or any(n is None or not SILENT_HEAD - 2 <= n <= SILENT_HEAD + late
                                        for n in reset_heads):
            problems.append("a Reset did not begin at the song's first frame")
        if len(step_jumps) != 5 or any(step_jumps):
            problems.append("frames were skipped or played twice through a volume step")
        if len(step_levels) != 5 or any(r is None or abs(r - 0.6) > 0.006 for r in step_levels):
            problems.append("a volume step did not land at 30/50 of the tone's level")
    if own_default:
        # On qemu's card each join repeats 2 to 4 frames of the tone, 19 at
        # the first (after 20 s of playing), though the device's delay at the
        # drop counts no more than what the card's position leaves queued:
        # where it comes from is not known. A take-back from the wrong place
        # moves it by more than half a millisecond (as far as the tone's
        # phase tells frames apart, 24 either way).
        if slip is None or any(abs(jump) > 24 for jump in slip):
            problems.append("on the default device the tone did not go on from the frame "
                            "heard through the changes")
    else:
        # A volume step is mixed again in place: the card runs on, never dry.
        steps = [hw for _, hw in by_name.get("volume-down", [])]
        if None in steps or steps != sorted(steps):
            problems.append("the card ran dry and started again during the volume steps")
        if len(joins) != 5 or any(found != 0 for found in joins):
            problems.append("after Stop and Play the tone did not go on from where it fell "
                            "silent")

    if server:
        if "stream-resting" not in by_name:
            problems.append("the player's stream still played seven seconds after Stop")
        return verdict(screens, problems)

    # After the first player: the card held by aplay (its silence), then the
    # second player's song until the card went, and again once it was back.
    if "card-let-go" not in by_name:
        problems.append("the player still held the card seven seconds after Stop")
    # The card stopped after the first player's last Stop, and the WAV with it.
    # (on the default device the first player's runs end where aplay's
    # second of silence begins)
    first_end = next((frame for _, frame, what, _ in placed if what == "stop-last"), None)
    if first_end is None:
        first_end = silence_from(left, 0, span=len(left), length=RATE) or len(left)
    tail = block_levels(left, first_end, len(left), RATE // 10)
    tone_seconds = sum(1 for rms in tail if abs(rms - expected_rms) < expected_rms * 0.1) / 10
    print("after the first player: %.1f s of the tone at its level (the card freed, then "
          "taken out and put back)" % tone_seconds)
    if tone_seconds < 8:
        problems.append("the song did not come back after the card was freed and put back")
    return verdict(screens, problems)


if __name__ == "__main__":
    sys.exit(main())

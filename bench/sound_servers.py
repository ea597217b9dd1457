"""Sound servers and a sink recorder for the benchmarks.

PipeWireServer (the tests' own, from the harness) runs PipeWire headless
with the same null sink as the tests' PulseAudio, in a private runtime
folder with a private D-Bus, so that no user's server is touched.

SinkClock records the sink's monitor and notes when each chunk arrives, so
that the moment a sample left the sink is known, not only its value."""

import array
import math
import os
import subprocess
import threading
import time

from harness import RATE, SINK, PipeWireServer, pipewire_available  # noqa: F401

class SinkClock:
    """parec on the sink's monitor, mono. A sample left the sink no later
    than the chunk holding it arrived, so the earliest arrival, less the
    samples up to it, places the samples on the monotonic clock. Only the
    chunks that arrived near the moment in question count: a sink that
    drops or repeats a block now and then would shift a mapping made once."""

    CYCLE = 100  # samples in one cycle of a 441 Hz tone at 44.1 kHz

    def __init__(self, env, latency_msec=5):
        self.samples = array.array("h")
        self.chunks = []  # (arrival, samples up to the chunk's end)
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % SINK, "--format=s16le", "--rate=%d" % RATE,
             "--channels=1", "--latency-msec=%d" % latency_msec, "--raw"], env=env,
            stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        deadline = time.monotonic() + 5
        while len(self.samples) < RATE // 2:
            if time.monotonic() > deadline:
                raise RuntimeError("parec records nothing")
            time.sleep(0.05)

    def _read(self):
        pending = b""
        while True:
            data = os.read(self.process.stdout.fileno(), 4096)
            arrived = time.monotonic()
            if not data:
                return
            pending += data
            whole = len(pending) // 2 * 2
            with self.lock:
                self.samples.frombytes(pending[:whole])
                self.chunks.append((arrived, len(self.samples)))
            pending = pending[whole:]

    def anchor(self, moment, before=1.5, after=1.5):
        """The monotonic time of sample 0, judged from the chunks that
        arrived from `before` seconds before `moment` to `after` seconds
        after it (or up to now)."""
        with self.lock:
            near = [(arrived, count) for arrived, count in self.chunks
                    if moment - before <= arrived <= moment + after]
        return min((arrived - count / RATE for arrived, count in near), default=math.inf)

    @staticmethod
    def index_at(anchor, moment):
        return int((moment - anchor) * RATE)

    @staticmethod
    def time_of(anchor, index):
        return anchor + index / RATE

    def levels(self, start, end):
        """RMS (fraction of full scale) of each whole tone cycle in
        [start, end), as (index, rms) pairs."""
        with self.lock:
            data = self.samples[start:end]
        out = []
        for at in range(0, len(data) - self.CYCLE + 1, self.CYCLE):
            cycle = data[at:at + self.CYCLE]
            out.append((start + at, math.sqrt(sum(x * x for x in cycle) / self.CYCLE) / 32768))
        return out

    def level(self, start, end):
        levels = sorted(rms for _, rms in self.levels(start, end))
        return levels[len(levels) // 2] if levels else 0.0

    def level_now(self, seconds=0.2):
        """The median cycle level of the last `seconds` at the sink that
        have reached the recorder: with a long recorder latency the samples
        of the last moments are still on their way."""
        moment = time.monotonic()
        with self.lock:
            recorded = len(self.samples)
        now = min(self.index_at(self.anchor(moment), moment), recorded)
        return self.level(now - int(seconds * RATE), now)

    def close(self):
        self.process.terminate()
        self.process.wait()

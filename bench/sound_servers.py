"""Sound servers and a sink recorder for the benchmarks.

PipeWireServer runs PipeWire headless with the same null sink as the tests'
PulseAudio (pipewire, wireplumber as its session manager and pipewire-pulse
as the PulseAudio server songdeck talks to), all in a private runtime folder
with a private D-Bus, so that no user's server is touched.

SinkClock records the sink's monitor and notes when each chunk arrives, so
that the moment a sample left the sink is known, not only its value."""

import array
import math
import os
import shutil
import subprocess
import tempfile
import threading
import time

from harness import RATE, SINK

# The graph runs at the sink's rate, as a desktop's does at its device's.
NULL_SINK_CONF = """context.properties = {
  default.clock.rate = %(rate)d
  default.clock.allowed-rates = [ %(rate)d ]
}
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "%(sink)s"
      media.class = "Audio/Sink"
      audio.position = [ FL FR ]
      audio.rate = %(rate)d
      monitor.channel-volumes = true
    }
  }
]
"""


def pipewire_available():
    return all(shutil.which(tool) for tool in
               ("pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon"))


class PipeWireServer:
    """PipeWire with one null sink, reached through pipewire-pulse."""

    name = "PipeWire"

    def __init__(self, rate=RATE):
        self.rate = rate
        self.dir = tempfile.mkdtemp(prefix="songdeck-pipewire-")
        conf_dir = os.path.join(self.dir, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(conf_dir)
        with open(os.path.join(conf_dir, "null-sink.conf"), "w") as conf:
            conf.write(NULL_SINK_CONF % {"rate": rate, "sink": SINK})
        with open(os.path.join(self.dir, "client.conf"), "w") as conf:
            conf.write("autospawn = no\n")
        bus = "unix:path=%s/bus" % self.dir
        server_env = {name: value for name, value in os.environ.items()
                      if not name.startswith(("PULSE_", "PIPEWIRE_", "XDG_", "DBUS_"))}
        server_env.update(HOME=self.dir, XDG_RUNTIME_DIR=self.dir,
                          XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                          DBUS_SESSION_BUS_ADDRESS=bus)
        self.env = dict(os.environ, PULSE_SERVER="unix:%s/pulse/native" % self.dir,
                        PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"))
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.processes = []
        try:
            self._start(["dbus-daemon", "--session", "--nofork", "--address=" + bus], server_env)
            self._wait(lambda: os.path.exists(os.path.join(self.dir, "bus")), "dbus-daemon")
            self._start(["pipewire"], server_env)
            self._wait(lambda: os.path.exists(os.path.join(self.dir, "pipewire-0")), "pipewire")
            self._start(["wireplumber"], server_env)
            self._start(["pipewire-pulse"], server_env)
            # Ready once the session manager has made the null sink the default.
            self._wait(lambda: "Default Sink: %s\n" % SINK in subprocess.run(
                ["pactl", "info"], env=self.env, capture_output=True, text=True).stdout,
                "the null sink")
        except Exception:
            self.close()
            raise

    def _start(self, command, env):
        self.processes.append(subprocess.Popen(command, env=env, stdout=self.log,
                                               stderr=subprocess.STDOUT))

    def _wait(self, ready, what):
        deadline = time.monotonic() + 10
        while not ready():
            if time.monotonic() > deadline or any(p.poll() is not None for p in self.processes):
                raise RuntimeError("%s did not start; see %s" % (what, self.log.name))
            time.sleep(0.1)

    def pids(self):
        """The sound server's processes: the D-Bus daemon is left out."""
        return [p.pid for p in self.processes[1:]]

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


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

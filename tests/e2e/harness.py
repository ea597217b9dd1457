"""The built player in a real terminal (tmux) with a real sound server
(PulseAudio with a null sink, recorded from its monitor with parec)."""

import array
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time
import wave

SONGDECK = os.environ.get("SONGDECK", "songdeck")
# A player built for another architecture runs under an emulator: qemu-user
# with that architecture's libraries, as the start of a shell command.
EMULATOR = os.environ.get("SONGDECK_EMULATOR", "")
RATE = 44100
SINK = "songdeck_test"


def write_wav(path, values):
    """A stereo 16-bit WAV at RATE whose frames hold `values` (16-bit
    samples, each in both channels)."""
    samples = array.array("h")
    for value in values:
        samples.append(value)
        samples.append(value)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(samples.tobytes())


def write_tone(path, frequency, seconds=30.0, amplitude=0.5):
    """A stereo 16-bit WAV sine tone, so a song can be told by its pitch."""
    write_wav(path, (round(amplitude * 32767 * math.sin(2 * math.pi * frequency * n / RATE))
                     for n in range(int(RATE * seconds))))


def sine_fit(samples, frequency, rate):
    """(SINAD in dB, amplitude) of a sine of `frequency` fitted by least
    squares, with an offset, to `samples` taken at `rate`: the fitted sine's
    power over that of everything else, noise and distortion alike. Silence
    gives minus infinity: nothing of the tone is there."""
    w = 2 * math.pi * frequency / rate
    basis = [(math.cos(w * n), math.sin(w * n)) for n in range(len(samples))]
    # Normal equations for x = a cos + b sin + c.
    scc = sum(c * c for c, _ in basis)
    sss = sum(s * s for _, s in basis)
    scs = sum(c * s for c, s in basis)
    sc = sum(c for c, _ in basis)
    ss = sum(s for _, s in basis)
    count = len(samples)
    xc = sum(x * c for x, (c, _) in zip(samples, basis))
    xs = sum(x * s for x, (_, s) in zip(samples, basis))
    x1 = sum(samples)
    matrix = [[scc, scs, sc, xc], [scs, sss, ss, xs], [sc, ss, count, x1]]
    for i in range(3):  # Gauss-Jordan with partial pivoting
        pivot = max(range(i, 3), key=lambda r: abs(matrix[r][i]))
        matrix[i], matrix[pivot] = matrix[pivot], matrix[i]
        for r in range(3):
            if r != i:
                factor = matrix[r][i] / matrix[i][i]
                matrix[r] = [v - factor * p for v, p in zip(matrix[r], matrix[i])]
    a, b, c = (matrix[i][3] / matrix[i][i] for i in range(3))
    signal = noise = 0.0
    for x, (cw, sw) in zip(samples, basis):
        tone = a * cw + b * sw
        signal += tone * tone
        residual = x - tone - c
        noise += residual * residual
    amplitude = math.hypot(a, b)
    # Silence holds no tone at all, however little else it holds.
    if signal == 0:
        return -math.inf, amplitude
    if noise == 0:
        return math.inf, amplitude
    return 10 * math.log10(signal / noise), amplitude


def player_for_anyone():
    """A copy of the player that any user can run, wherever the build is."""
    folder = tempfile.mkdtemp(prefix="songdeck-public-")
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "songdeck")
    shutil.copy(SONGDECK, copy)
    os.chmod(copy, 0o755)
    return copy


class SoundServer:
    """A private PulseAudio whose only sink is a null sink, paced in real time.

    Run as root, PulseAudio would give its sink thread real-time scheduling
    under a 200 ms RLIMIT_RTTIME, and the kernel kills it without a word
    (SIGKILL) when that thread runs that long without sleeping, which a
    loaded machine (or a virtual machine's stolen time) can cause. The tests
    need no real-time guarantees, so the server runs at normal priority."""

    name = "PulseAudio"

    def __init__(self, shared_memory=False, rate=RATE, sample_format="s16le", start=True,
                 flat_volumes=False, rewinds=True):
        """`shared_memory`: let clients hand sound over in shared memory, as
        a user's PulseAudio does (the benchmarks); the tests never do.
        `rate` and `sample_format` are the null sink's. `start`: start the
        server now; without it, `env` already points where start() puts it.
        `flat_volumes`: the sink's volume follows its loudest stream's, as
        PulseAudio's own default had it before version 14.
        `rewinds`: the sink takes back what it has rendered ahead when a
        stream changes, as a sound card's does."""
        self.shared_memory = shared_memory
        self.rewinds = rewinds
        self.flat_volumes = flat_volumes
        self.rate = rate
        self.sample_format = sample_format
        self.dir = tempfile.mkdtemp(prefix="songdeck-pulse-")
        self.process = None
        self.recorder = None
        self.pacers = []
        self.log = None
        try:
            self._configure()
            if start:
                self.start()
        except BaseException:
            self.close()
            raise

    def _configure(self):
        with open(os.path.join(self.dir, "client.conf"), "w") as conf:
            # PulseAudio 16 can abort when a block that a client handed it
            # in shared memory (memfd or POSIX) is still held by the
            # monitor's recorder as the client leaves: an assertion in
            # memblock_replace_import, its bug 824. Without shared memory,
            # here and in the server, the sound crosses the socket and
            # nothing is imported, so that path is never taken.
            conf.write("autospawn = no\n" if self.shared_memory else
                       "autospawn = no\nenable-shm = no\nenable-memfd = no\n")
        self.env = dict(os.environ,
                        PULSE_SERVER="unix:%s/native" % self.dir,
                        PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"),
                        ALSA_CONFIG_PATH=os.path.join(self.dir, "alsa.conf"))
        if self.flat_volumes:
            # Read in place of the system's settings (all defaults on
            # Debian) from the server's HOME, which is this folder.
            os.makedirs(os.path.join(self.dir, ".config", "pulse"))
            with open(os.path.join(self.dir, ".config", "pulse", "daemon.conf"), "w") as conf:
                conf.write("flat-volumes = yes\n")
        # ALSA with no devices at all: a player that finds no server here
        # must not reach the machine's own card, or through ALSA's plugins
        # the desktop's own sound server.
        open(self.env["ALSA_CONFIG_PATH"], "w").close()

    def start(self):
        """Starts the server at the address in `env`, again after kill()."""
        # Off the session bus: a PulseAudio there takes the bus name
        # org.PulseAudio1 and will not start when another holds it, as the
        # desktop's own PulseAudio or another of these servers does.
        server_env = dict(self.env, HOME=self.dir, PULSE_RUNTIME_PATH=self.dir + "/run",
                          DBUS_SESSION_BUS_ADDRESS="disabled:")
        server_env.pop("PULSE_SERVER")
        self.log_path = os.path.join(self.dir, "server.log")
        if self.log:
            self.log.close()
        self.log = open(self.log_path, "a")
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
             "--realtime=no", "--high-priority=no", "--log-level=info", "--log-time=yes",
             "--disable-shm=%s" % ("no" if self.shared_memory else "yes"),
             "--load=module-null-sink sink_name=%s rate=%d format=%s norewinds=%d"
             % (SINK, self.rate, self.sample_format, not self.rewinds),
             "--load=module-native-protocol-unix auth-anonymous=1 socket=%s/native" % self.dir],
            env=server_env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the sound server did not start\n" + self.report())
            time.sleep(0.1)
        if self not in LIVE_SERVERS:
            LIVE_SERVERS.append(self)

    def kill(self):
        """Kills the server at once, as a crash would, and its recorders."""
        self.stop_recording()
        self.stop_pacers()
        self.process.kill()
        self.process.wait()

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout.strip()

    def add_null_sink(self, name):
        """Loads another null sink named `name`, paced as the first one is;
        returns the module's index, for unload-module.

        A null sink renders as far ahead as the shortest latency its clients
        ask for, up to 2 s when none asks, and PulseAudio drops from a stream
        moved onto a sink as much as the sink reports it holds, trusting a
        rewind to give it back. A deep queue moved onto such a sink went a
        second at a time, and once, on PulseAudio 17 on a loaded machine, the
        whole remaining 18 s of a song went within 40 ms. A recorder on its
        monitor asking for 20 ms keeps it at a sound card's pace, as the
        recording does for the first sink."""
        module = self.pactl("load-module", "module-null-sink", "sink_name=%s" % name)
        self.pacers.append(subprocess.Popen(
            ["parec", "--device=%s.monitor" % name, "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=20", "--raw", os.devnull], env=self.env,
            stderr=subprocess.DEVNULL))
        return module

    def sinks_playing(self):
        """The names of the sinks the server's playback streams are on, one
        per stream."""
        names = dict(line.split("\t")[:2]
                     for line in self.pactl("list", "short", "sinks").splitlines())
        return [names[line.split("\t")[1]]
                for line in self.pactl("list", "short", "sink-inputs").splitlines()]

    def report(self, lines=30):
        """Whether the server still runs, and the end of its log."""
        status = self.process.poll() if self.process else None
        if self.process is None:
            state = "the sound server was never started"
        elif status is None:
            state = "the sound server is running (pid %d)" % self.process.pid
        elif status < 0:
            state = "the sound server is NOT RUNNING: killed by %s" % signal.Signals(-status).name
        else:
            state = "the sound server is NOT RUNNING: it exited with status %d" % status
        try:
            with open(self.log_path, errors="replace") as log:
                tail = log.readlines()[-lines:]
        except (AttributeError, OSError):
            tail = []
        return "%s; the last lines of its log:\n%s" % (state, "".join(tail))

    def check_alive(self):
        """Fails plainly when the server or its recorder has gone, so that a
        dead server is never taken for silence."""
        if self.process.poll() is not None:
            raise AssertionError(self.report())
        if self.recorder and self.recorder.poll() is not None:
            raise AssertionError("parec stopped recording (status %d); %s"
                                 % (self.recorder.returncode, self.report()))

    def start_recording(self):
        self.recording = os.path.join(self.dir, "monitor.raw")
        self.recorder = subprocess.Popen(
            ["parec", "--device=%s.monitor" % SINK, "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=20", "--raw", self.recording], env=self.env)
        # parec starts writing some time after it starts.
        deadline = time.monotonic() + 5
        while not os.path.exists(self.recording) or os.path.getsize(self.recording) < RATE:
            if time.monotonic() > deadline:
                raise RuntimeError("parec records nothing\n" + self.report())
            time.sleep(0.05)

    def recent(self, seconds=0.3):
        """(RMS as a fraction of full scale, frequency in Hz) of the last
        `seconds` of the recording: its end is now, whenever parec began."""
        self.check_alive()
        with open(self.recording, "rb") as raw:
            raw.seek(0, os.SEEK_END)
            frames = min(int(RATE * seconds), raw.tell() // 4)
            raw.seek(-frames * 4, os.SEEK_END)
            data = raw.read(frames * 4)
        left = array.array("h", data[: len(data) // 4 * 4])[::2]
        if not left:
            return 0.0, 0.0
        rms = math.sqrt(sum(x * x for x in left) / len(left)) / 32768
        crossings = sum(1 for a, b in zip(left, left[1:]) if (a < 0) != (b < 0))
        return rms, crossings / 2 / (len(left) / RATE)

    # The sink is judged until it plays what is expected, within a deadline,
    # never at one fixed moment: on a busy machine a song may start late or
    # drop a few periods, which is the sound server's business, not a fault.
    def not_heard(self, frequency, gain, timeout=5.0, amplitude=0.5):
        """None once a sine of `frequency` and `amplitude` is heard at
        `gain` (3 % in pitch, 10 % in level), else what was heard instead."""
        expected = amplitude * gain / math.sqrt(2)
        deadline = time.monotonic() + timeout
        while True:
            rms, heard = self.recent()
            if abs(heard - frequency) <= frequency * 0.03 and abs(rms - expected) <= expected * 0.1:
                return None
            if time.monotonic() > deadline:
                return ("expected %.0f Hz at RMS %.4f, heard %.0f Hz at RMS %.4f"
                        % (frequency, expected, heard, rms))
            time.sleep(0.1)

    def not_silent(self, timeout=3.0, level=0.002):
        """None once the sink is quiet (RMS under `level`), within
        `timeout` seconds, else what was still heard."""
        deadline = time.monotonic() + timeout
        while True:
            rms = self.recent()[0]
            if rms < level:
                return None
            if time.monotonic() > deadline:
                return "still heard: RMS %.4f" % rms
            time.sleep(0.1)

    def stop_recording(self):
        if self.recorder:
            self.recorder.terminate()
            self.recorder.wait()
            self.recorder = None

    def stop_pacers(self):
        for pacer in self.pacers:
            pacer.terminate()
            pacer.wait()
        self.pacers = []

    def close(self):
        if self in LIVE_SERVERS:
            LIVE_SERVERS.remove(self)
        self.stop_recording()
        self.stop_pacers()
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.log:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# PipeWire's graph runs at the sink's rate, as a desktop's does at its
# device's.
PIPEWIRE_NULL_SINK = """context.properties = {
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


class PipeWireServer(SoundServer):
    """PipeWire with one null sink, as the desktops of Debian 12 and later
    have it: pipewire, wireplumber as its session manager and pipewire-pulse
    as the PulseAudio server that songdeck talks to, all headless in a
    private runtime folder with a private D-Bus, so that no user's server
    is touched. Recorded and judged as the PulseAudio server is."""

    name = "PipeWire"

    def __init__(self, rate=RATE, start=True):
        self.processes = []
        super().__init__(rate=rate, start=start)

    def _configure(self):
        conf_dir = os.path.join(self.dir, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(conf_dir)
        with open(os.path.join(conf_dir, "null-sink.conf"), "w") as conf:
            conf.write(PIPEWIRE_NULL_SINK % {"rate": self.rate, "sink": SINK})
        with open(os.path.join(self.dir, "client.conf"), "w") as conf:
            conf.write("autospawn = no\n")
        self.env = dict(os.environ, PULSE_SERVER="unix:%s/pulse/native" % self.dir,
                        PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"),
                        ALSA_CONFIG_PATH=os.path.join(self.dir, "alsa.conf"))
        open(self.env["ALSA_CONFIG_PATH"], "w").close()

    def start(self):
        bus = "unix:path=%s/bus" % self.dir
        server_env = {name: value for name, value in os.environ.items()
                      if not name.startswith(("PULSE_", "PIPEWIRE_", "XDG_", "DBUS_"))}
        server_env.update(HOME=self.dir, XDG_RUNTIME_DIR=self.dir,
                          XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                          DBUS_SESSION_BUS_ADDRESS=bus)
        self.log_path = os.path.join(self.dir, "server.log")
        self.log = open(self.log_path, "a")
        self._start(["dbus-daemon", "--session", "--nofork", "--address=" + bus], server_env)
        self._wait(lambda: os.path.exists(os.path.join(self.dir, "bus")), "dbus-daemon")
        self._start(["pipewire"], server_env)
        self._wait(lambda: os.path.exists(os.path.join(self.dir, "pipewire-0")), "pipewire")
        self._start(["wireplumber"], server_env)
        self._start(["pipewire-pulse"], server_env)
        # The server songdeck talks to, whose end check_alive() notices.
        self.process = self.processes[-1]
        # Ready once the session manager has made the null sink the default.
        self._wait(lambda: "Default Sink: %s\n" % SINK in subprocess.run(
            ["pactl", "info"], env=self.env, capture_output=True, text=True).stdout,
            "the null sink")
        if self not in LIVE_SERVERS:
            LIVE_SERVERS.append(self)

    def _start(self, command, env):
        self.processes.append(subprocess.Popen(command, env=env, stdout=self.log,
                                               stderr=subprocess.STDOUT))

    def _wait(self, ready, what):
        deadline = time.monotonic() + 10
        while not ready():
            if time.monotonic() > deadline or any(p.poll() is not None for p in self.processes):
                raise RuntimeError("%s did not start\n%s" % (what, self.report()))
            time.sleep(0.1)

    def force_quantum(self, frames):
        """Holds the graph's cycle at `frames`, whatever the clients ask."""
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                        str(frames)], env=dict(self.env, PIPEWIRE_RUNTIME_DIR=self.dir),
                       check=True, stdout=subprocess.DEVNULL)

    def pids(self):
        """The sound server's processes: the D-Bus daemon is left out."""
        return [p.pid for p in self.processes[1:]]

    def kill(self):
        """Kills every process of the server at once, as a crash would, and
        its recorders; start() starts them again at the same addresses."""
        self.stop_recording()
        self.stop_pacers()
        for process in self.processes:
            process.kill()
            process.wait()
        self.processes = []
        self.process = None
        self.log.close()
        # What the dead processes left behind would stop the new ones.
        for name in ("bus", "pipewire-0", "pipewire-0.lock", "pipewire-0-manager",
                     "pipewire-0-manager.lock"):
            if os.path.lexists(os.path.join(self.dir, name)):
                os.remove(os.path.join(self.dir, name))
        shutil.rmtree(os.path.join(self.dir, "pulse"), ignore_errors=True)

    def close(self):
        if self in LIVE_SERVERS:
            LIVE_SERVERS.remove(self)
        self.stop_recording()
        self.stop_pacers()
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []
        self.process = None
        if self.log:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FloatRecorder:
    """parec on a server's monitor in 32-bit float at the sink's own rate,
    so that nothing is converted or rounded on the way to the file."""

    def __init__(self, server, latency_msec=20):
        self.server = server
        self.rate = server.rate
        self.path = os.path.join(server.dir, "float.raw")
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % SINK, "--format=float32le", "--rate=%d" % self.rate,
             "--channels=2", "--latency-msec=%d" % latency_msec, "--raw", self.path],
            env=server.env)
        # parec starts writing some time after it starts.
        deadline = time.monotonic() + 5
        while self.mark() < self.rate // 10:
            if time.monotonic() > deadline:
                self.close()
                raise RuntimeError("parec records nothing\n" + server.report())
            time.sleep(0.05)

    def mark(self):
        """How many frames the file holds."""
        return os.path.getsize(self.path) // 8 if os.path.exists(self.path) else 0

    def left_since(self, frame):
        """The left channel from frame `frame` to the end of the file."""
        with open(self.path, "rb") as raw:
            raw.seek(frame * 8)
            data = raw.read()
        return array.array("f", data[:len(data) // 8 * 8])[::2].tolist()

    def latest(self, frames):
        """The left channel of the last `frames` frames."""
        self.server.check_alive()
        if self.process.poll() is not None:
            raise AssertionError("parec stopped recording (status %d); %s"
                                 % (self.process.returncode, self.server.report()))
        return self.left_since(max(self.mark() - frames, 0))

    def close(self):
        self.process.terminate()
        self.process.wait()


# The servers of this test process, reported on whenever the harness fails.
LIVE_SERVERS = []


def servers_report():
    return "".join("\n" + server.report(10) for server in LIVE_SERVERS)


def is_root():
    return os.geteuid() == 0


class Terminal:
    """The player run in a tmux pane, inside `folder`. The pane's shell notes
    the terminal modes before and after and the player's exit status."""

    def __init__(self, folder, env, width=80, height=40, args="", wrapper="", log_output=False,
                 player=None, stderr_to_file=True):
        self.folder = folder
        # A tmux server of its own, whose socket goes with it on close().
        self.socket_dir = tempfile.mkdtemp(prefix="songdeck-tmux-")
        self.socket = os.path.join(self.socket_dir, "socket")
        self.output_log = os.path.join(folder, ".output") if log_output else None
        # The shell outlives a Ctrl+C meant for the player: a trap, unlike an
        # ignored signal, is not inherited. With an output log, the player
        # waits until the log is attached. The status is written last, and
        # whole: once it is there, so is every other note.
        wait = "while [ ! -e .logging ]; do sleep 0.02; done; " if log_output else ""
        script = ("trap : INT; cd '%s' && %sstty -g > .stty-before; %s %s '%s' %s %s; "
                  "status=$?; stty -g > .stty-after; echo $status > .status-new; "
                  "mv .status-new .status; exec sleep 3600"
                  ) % (folder, wait, wrapper, EMULATOR, player or SONGDECK, args,
                       "2> .stderr" if stderr_to_file else "")
        tmux_env = []
        for name in ("PULSE_SERVER", "PULSE_CLIENTCONFIG", "ALSA_CONFIG_PATH"):
            if name in env:
                tmux_env += ["-e", "%s=%s" % (name, env[name])]
        self.tmux("new-session", "-d", "-s", "player", "-x", str(width), "-y", str(height),
                   *tmux_env, "sh", "-c", script)
        if log_output:
            self.tmux("pipe-pane", "-o", "-t", "player", "cat >> '%s'" % self.output_log)
            open(os.path.join(folder, ".logging"), "w").close()
        self.started = time.monotonic()

    def output(self):
        """Every byte the pane received from the player so far."""
        with open(self.output_log, "rb") as log:
            return log.read()

    def title(self):
        return self.tmux("display-message", "-p", "-t", "player", "#{pane_title}").strip()

    def pid(self):
        return int(self.tmux("display-message", "-p", "-t", "player", "#{pane_pid}").strip())

    def player_pid(self, timeout=10.0):
        """The player's process: the only child of the pane's shell."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            children = subprocess.run(["pgrep", "-P", str(self.pid())], capture_output=True,
                                      text=True).stdout.split()
            if children:
                return int(children[0])
            time.sleep(0.05)
        raise AssertionError("no player process")

    def cursor_row(self):
        return int(self.tmux("display-message", "-p", "-t", "player", "#{cursor_y}").strip())

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def keys(self, *keys, pause=0.15):
        for key in keys:
            self.tmux("send-keys", "-t", "player", key)
            time.sleep(pause)

    def type_raw(self, text):
        self.tmux("send-keys", "-t", "player", "-l", text)

    def click(self, x, y):
        """A left click at the 0-based cell (x, y), as an SGR mouse report."""
        self.type_raw("\x1b[<0;%d;%dM" % (x + 1, y + 1))
        self.type_raw("\x1b[<0;%d;%dm" % (x + 1, y + 1))

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "player").rstrip("\n").split("\n")

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "player", "-x", str(width), "-y", str(height))

    def wait_for(self, predicate, timeout=5.0, what="the screen"):
        deadline = time.monotonic() + timeout
        while True:
            lines = self.screen()
            if predicate(lines):
                return lines
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s:\n%s%s"
                                     % (what, "\n".join(lines), self.diagnosis()))
            time.sleep(0.05)

    def wait_for_panel(self, songs, timeout=5.0):
        return self.wait_for(lambda lines: sum(line.startswith("╰") for line in lines) == 1
                             and len(panel_of(lines)) == songs + 13, timeout, "the panel")

    def exit_status(self, timeout=5.0):
        path = os.path.join(self.folder, ".status")
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("the player did not end:\n%s%s"
                                     % ("\n".join(self.screen()), self.diagnosis()))
            time.sleep(0.05)
        return int(self.note(".status"))

    def note(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def diagnosis(self):
        """What the player wrote on stderr, whether it still runs, and how the
        sound servers are."""
        try:
            stderr = self.note(".stderr").decode(errors="replace")
        except OSError:
            stderr = "(none yet)"
        status = os.path.join(self.folder, ".status")
        ended = ("ended with status " + self.note(".status").decode().strip()
                 if os.path.exists(status) else "still running")
        return "\nthe player %s; its stderr:\n%s%s" % (ended, stderr[-2000:], servers_report())

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.socket_dir, ignore_errors=True)


def panel_of(lines):
    """The rows of the first panel on the screen, top edge to bottom edge."""
    top = next((i for i, line in enumerate(lines) if line.startswith("╭")), None)
    if top is None:
        return []
    bottom = next((i for i in range(top, len(lines)) if lines[i].startswith("╰")), None)
    return lines[top:bottom + 1] if bottom is not None else []


def shown(raw_name):
    """The menu's text for a file name given as bytes: each control character
    and each byte that starts no valid UTF-8 sequence becomes U+FFFD."""
    text, i = [], 0
    while i < len(raw_name):
        for length in (1, 2, 3, 4):
            try:
                char = raw_name[i:i + length].decode("utf-8")
                break
            except UnicodeDecodeError:
                char = None
        if char is None:
            text.append("\ufffd")
            i += 1
            continue
        code = ord(char)
        text.append("\ufffd" if code < 0x20 or 0x7F <= code < 0xA0 else char)
        i += length
    return "".join(text)

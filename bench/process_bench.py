#!/usr/bin/env python3
"""Whole-process costs of songdeck, measured through a real sound server
(a private null sink, paced in real time) and beside cmus playing the same
files in the same run, and what PULSE_LATENCY_MSEC in the player's
environment changes: the CPU of the player and of the sound server, and the
delay from a key press to what is heard at the sink.

Usage: process_bench.py SONGDECK BENCH_BINARY SONG_ROOT [options] [benchmark args...]
Options:
  --latencies=LIST  PULSE_LATENCY_MSEC values to try, comma-separated; "unset"
                    runs without it (default unset,20,40,60,100,200)
  --window=SECONDS  length of each CPU window (default 30)
  --repeats=N       CPU windows of each case, taken in ABBA order (default 5)
  --servers=LIST    pulseaudio and/or pipewire (default both when PipeWire is
                    installed)
  --in-process-only the benchmark binary alone, against PulseAudio
SONG_ROOT holds mp3/ and flac/ with ten 3-minute songs each (the benchmark
binary makes them). Runs the benchmark binary against PulseAudio first, so
that its start-up figures open a real device."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import RATE, SoundServer, Terminal, write_tone  # noqa: E402
from sound_servers import PipeWireServer, SinkClock, pipewire_available  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
DELAY_REPEATS = 5


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(") ", 1)[1].split()
    # utime and stime of the process, all its threads included.
    return (int(fields[11]) + int(fields[12])) / TICK


def peak_memory_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def window(pid, server_pids, seconds):
    """CPU seconds of the process and of the sound server over `seconds`."""
    start = cpu_seconds(pid)
    server_start = sum(cpu_seconds(p) for p in server_pids)
    time.sleep(seconds)
    return cpu_seconds(pid) - start, sum(cpu_seconds(p) for p in server_pids) - server_start


def wrapper(latency, environment=None):
    """The command's `env` prefix: the latency, if any, and every setting."""
    settings = dict(environment or {})
    if latency is not None:
        settings["PULSE_LATENCY_MSEC"] = str(latency)
    return "env " + " ".join("%s=%s" % item for item in settings.items()) if settings else ""


def latency_name(latency):
    return "unset" if latency is None else "%d ms" % latency


class Player:
    """songdeck in tmux inside a fresh folder whose songs/ is `songs`."""

    def __init__(self, server, songdeck, songs, latency, environment=None):
        self.folder = tempfile.mkdtemp(prefix="songdeck-bench-run-")
        os.symlink(songs, os.path.join(self.folder, "songs"))
        self.term = Terminal(self.folder, server.env, width=100, height=40,
                             wrapper=wrapper(latency, environment),
                             player=songdeck)
        self.term.wait_for_panel(len(os.listdir(songs)), timeout=30)
        self.pid = self.term.player_pid()

    def send(self, *keys):
        """Sends keys in one write; returns the moment just before."""
        sent = time.monotonic()
        self.term.tmux("send-keys", "-t", "player", *keys)
        return sent

    def close(self):
        try:
            self.term.keys("C-c")
            self.term.exit_status(timeout=10)
        finally:
            self.term.close()
            shutil.rmtree(self.folder, ignore_errors=True)


def songdeck_cpu(server, songdeck, songs, latency, play, seconds):
    player = Player(server, songdeck, songs, latency)
    try:
        peak = peak_memory_mb(player.pid)
        if play:
            player.term.keys("Tab", "Tab", "Enter")
        time.sleep(1)
        own, server_cpu = window(player.pid, server.pids(), seconds)
        return own, server_cpu, peak
    finally:
        player.close()


class Cmus:
    """cmus in a tmux server of its own, with a HOME of its own, playing
    through the sound server's sink, ready once it listens; leaving the
    `with` block ends it and removes its folder."""

    def __init__(self, server, rc_lines=()):
        self.home = tempfile.mkdtemp(prefix="songdeck-bench-cmus-")
        # A tmux server of its own each time: one just killed may still hold
        # its socket's name.
        self.session = "cmus-%s" % os.path.basename(self.home)
        try:
            os.makedirs(os.path.join(self.home, ".config", "cmus"))
            with open(os.path.join(self.home, ".config", "cmus", "rc"), "w") as rc:
                rc.write("".join(line + "\n" for line in
                                 ("set output_plugin=pulse", "set mpris=false", *rc_lines)))
            self.sock = os.path.join(self.home, "cmus.sock")
            self.env = dict(server.env, HOME=self.home)
            subprocess.run(["tmux", "-L", self.session, "new-session", "-d", "-x", "100",
                            "-y", "40", "-e", "HOME=" + self.home,
                            "-e", "PULSE_SERVER=" + self.env["PULSE_SERVER"],
                            "-e", "PULSE_CLIENTCONFIG=" + self.env["PULSE_CLIENTCONFIG"],
                            "cmus", "--listen", self.sock], check=True)
            deadline = time.monotonic() + 10
            while not os.path.exists(self.sock):
                if time.monotonic() > deadline:
                    raise RuntimeError("cmus did not start")
                time.sleep(0.1)
        except BaseException:
            self.close()
            raise

    def remote(self, command, check=True):
        subprocess.run(["timeout", "10", "cmus-remote", "--server", self.sock, "-C", command],
                       env=self.env, check=check)

    def pid(self):
        return int(subprocess.run(["tmux", "-L", self.session, "display-message", "-p",
                                   "#{pane_pid}"], capture_output=True, text=True).stdout)

    def close(self):
        subprocess.run(["tmux", "-L", self.session, "kill-server"], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def cmus_cpu(server, song, seconds):
    with Cmus(server) as cmus:
        cmus.remote("player-play " + song)
        time.sleep(1)
        own, server_cpu = window(cmus.pid(), server.pids(), seconds)
        cmus.remote("quit", check=False)
        return own, server_cpu


def change_at_sink(clock, sent, changed, span=1.0):
    """Seconds from `sent` to the first tone cycle at the sink for which
    changed(rms) holds and keeps holding for 50 ms; None if none within
    `span`."""
    time.sleep(max(0.0, sent + span + 0.05 - time.monotonic()))
    # Only the chunks that arrived after the key place its samples: when a
    # player connects, PulseAudio rewinds the sink and its monitor hands
    # out the rewound stretch again, so chunks from before then would put
    # every later sample too early (a Stop heard "before" its key).
    anchor = clock.anchor(sent, before=0.0, after=span)
    levels = clock.levels(clock.index_at(anchor, sent), clock.index_at(anchor, sent + span))
    hold = int(0.05 * RATE / SinkClock.CYCLE)
    for n in range(len(levels) - hold):
        if all(changed(rms) for _, rms in levels[n:n + hold]):
            return clock.time_of(anchor, levels[n][0]) - sent
    return None


def step_delay(clock, press):
    """Seconds from press() (which returns the moment it sent) to the level
    halfway between the one before and the one after at the sink."""
    before = clock.level_now()
    sent = press()
    time.sleep(1.0)
    after = clock.level_now()
    middle = (before + after) / 2
    return change_at_sink(clock, sent, lambda rms: rms < middle)


def stop_delay(clock, press):
    """Seconds from press() (which returns the moment it sent) to silence at
    the sink: under 2 % of the level before."""
    playing = clock.level_now()
    sent = press()
    return change_at_sink(clock, sent, lambda rms: rms < playing * 0.02)


def volume_step_delay(player, clock):
    """Seconds from Left twenty times in one write, with the focus on the
    volume, to the level halfway to the new one at the sink."""
    return step_delay(clock, lambda: player.send(*["Left"] * 20))


def delays(server, clock, songdeck, tone_songs, latency, repeats):
    """Medians over `repeats` of the delay from the key press to silence at
    the sink (Stop) and to the new level (Left twenty times in one write)."""
    player = Player(server, songdeck, tone_songs, latency)
    stops, volumes = [], []
    try:
        term = player.term
        term.keys("Tab", "Tab", "Enter")  # Play
        term.keys("Tab")  # focus on Stop
        for _ in range(repeats):
            time.sleep(0.7)
            stops.append(stop_delay(clock, lambda: player.send("Enter")))
            term.keys("BTab", "Enter", "Tab")  # Play again, back on Stop
        term.keys("BTab", "BTab")  # focus on the volume
        for _ in range(repeats):
            time.sleep(0.7)
            volumes.append(volume_step_delay(player, clock))
            player.send(*["Right"] * 20)
    finally:
        player.close()
    return stops, volumes


def median_ms(values):
    found = [v for v in values if v is not None]
    if len(found) < len(values):
        return "missed %d of %d" % (len(values) - len(found), len(values))
    return "%.0f ms" % (statistics.median(found) * 1000)


def spread(values, unit=""):
    """The median, then the least and the most, of `values`."""
    return "%.2f%s (%.2f-%.2f)" % (statistics.median(values), unit, min(values), max(values))


def measure(server, songdeck, song_root, latencies, seconds, flac, repeats):
    started = time.monotonic()
    mp3 = os.path.join(song_root, "mp3")
    cases = []  # (name, run) where run() gives (player CPU, server CPU, peak MB or None)
    formats = ["mp3", "flac"] if flac else ["mp3"]
    for fmt in formats:
        songs = os.path.join(song_root, fmt)
        for latency in latencies if fmt == "mp3" else [None]:
            cases.append(("songdeck playing %s, latency %s" % (fmt, latency_name(latency)),
                          lambda songs=songs, latency=latency:
                          songdeck_cpu(server, songdeck, songs, latency, True, seconds)))
        if shutil.which("cmus"):
            song = os.path.join(songs, "song0." + fmt)
            cases.append(("cmus playing " + fmt,
                          lambda song=song: cmus_cpu(server, song, seconds) + (None,)))
    for latency in latencies:
        cases.append(("songdeck idle, latency %s" % latency_name(latency),
                      lambda latency=latency:
                      songdeck_cpu(server, songdeck, mp3, latency, False, seconds)))
    # Every case once a round, the order reversed every other round (ABBA),
    # so that a drift of the machine weighs on all alike.
    found = {name: [] for name, _ in cases}
    for round_ in range(repeats):
        for name, run in cases if round_ % 2 == 0 else reversed(cases):
            found[name].append(run())
    print("\nWhole process over %.0f s, %s null sink, %d runs of each in ABBA order: median "
          "(least-most)" % (seconds, server.name, repeats))
    print("%-40s %24s %24s %12s" % ("", "player CPU s", "server CPU s", "peak memory"))
    for name, _ in cases:
        runs = found[name]
        peaks = [peak for _, _, peak in runs if peak is not None]
        print("%-40s %24s %24s %12s" % (
            name, spread([own for own, _, _ in runs]), spread([srv for _, srv, _ in runs]),
            "%.1f MB" % statistics.median(peaks) if peaks else ""), flush=True)

    tone_songs = tempfile.mkdtemp(prefix="songdeck-bench-tone-")
    clock = None
    try:
        write_tone(os.path.join(tone_songs, "tone.wav"), 441, seconds=60.0)
        clock = SinkClock(server.env)
        # One press of each key per latency and round, the latencies in ABBA
        # order, as the CPU cases above.
        pressed = {latency: ([], []) for latency in latencies}
        for round_ in range(DELAY_REPEATS):
            for latency in latencies if round_ % 2 == 0 else reversed(latencies):
                stops, volumes = delays(server, clock, songdeck, tone_songs, latency, 1)
                pressed[latency][0].extend(stops)
                pressed[latency][1].extend(volumes)
        print("\nKey press to the sink, %s null sink, medians of %d in ABBA order:" % (
            server.name, DELAY_REPEATS))
        print("%-18s %18s %22s" % ("PULSE_LATENCY_MSEC", "Stop to silence", "Left x20 to new level"))
        for latency in latencies:
            stops, volumes = pressed[latency]
            print("%-18s %18s %22s   (stop: %s)" % (
                latency_name(latency), median_ms(stops), median_ms(volumes),
                " ".join("-" if v is None else "%.0f" % (v * 1000) for v in stops)), flush=True)
    finally:
        if clock:
            clock.close()
        shutil.rmtree(tone_songs, ignore_errors=True)
    print("(%s: %.0f s)" % (server.name, time.monotonic() - started))


class PulseAudio(SoundServer):
    """The tests' private PulseAudio, with shared memory as users have it."""

    name = "PulseAudio"

    def __init__(self):
        super().__init__(shared_memory=True)

    def pids(self):
        return [self.process.pid]


def main():
    songdeck, bench_binary, song_root = sys.argv[1:4]
    songdeck, song_root = os.path.abspath(songdeck), os.path.abspath(song_root)
    latencies = [None, 20, 40, 60, 100, 200]
    seconds = 30.0
    repeats = 5
    servers = ["pulseaudio", "pipewire"] if pipewire_available() else ["pulseaudio"]
    bench_args = []
    in_process_only = False
    for arg in sys.argv[4:]:
        if arg == "--in-process-only":
            in_process_only = True
        elif arg.startswith("--latencies="):
            latencies = [None if v == "unset" else int(v) for v in arg.split("=", 1)[1].split(",")]
        elif arg.startswith("--window="):
            seconds = float(arg.split("=", 1)[1])
        elif arg.startswith("--repeats="):
            repeats = int(arg.split("=", 1)[1])
        elif arg.startswith("--servers="):
            servers = arg.split("=", 1)[1].split(",")
        else:
            bench_args.append(arg)
    if "pipewire" not in servers:
        print("PipeWire is not measured (pipewire, pipewire-pulse, wireplumber or "
              "dbus-daemon missing, or left out)")
    if "pulseaudio" in servers:
        server = PulseAudio()
        try:
            if bench_binary != "-":
                subprocess.run([bench_binary, *bench_args], env=dict(server.env), check=True)
            if in_process_only:
                return
            measure(server, songdeck, song_root, latencies, seconds, flac=True, repeats=repeats)
        finally:
            server.close()
    if "pipewire" in servers:
        server = PipeWireServer()
        try:
            measure(server, songdeck, song_root, latencies, seconds, flac=False, repeats=repeats)
        finally:
            server.close()


if __name__ == "__main__":
    main()

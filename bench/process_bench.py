#!/usr/bin/env python3
"""Whole-process costs of songdeck, measured through a real sound server
(a private PulseAudio null sink, paced in real time) and beside cmus playing
the same files in the same run.

Usage: process_bench.py SONGDECK BENCH_BINARY SONG_ROOT [benchmark args...]
SONG_ROOT holds mp3/ and flac/ with ten 3-minute songs each (the benchmark
binary makes them). Runs the benchmark binary against the same sound server
first, so that its start-up figures open a real device."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import SoundServer, Terminal  # noqa: E402

WINDOW = 30.0
TICK = os.sysconf("SC_CLK_TCK")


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


def window(pid, server_pid):
    """CPU seconds of the process and of the sound server over WINDOW."""
    start, server_start = cpu_seconds(pid), cpu_seconds(server_pid)
    time.sleep(WINDOW)
    return cpu_seconds(pid) - start, cpu_seconds(server_pid) - server_start


def songdeck_run(server, songdeck, songs, play):
    folder = tempfile.mkdtemp(prefix="songdeck-bench-run-")
    try:
        os.symlink(songs, os.path.join(folder, "songs"))
        term = Terminal(folder, server.env, width=100, height=40, player=songdeck)
        try:
            term.wait_for_panel(10, timeout=30)
            pid = term.player_pid()
            peak = peak_memory_mb(pid)
            if play:
                term.keys("Tab", "Tab", "Enter")
            time.sleep(1)
            own, server_cpu = window(pid, server.process.pid)
            term.keys("C-c")
            term.exit_status(timeout=10)
            return own, server_cpu, peak
        finally:
            term.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def cmus_run(server, song):
    home = tempfile.mkdtemp(prefix="songdeck-bench-cmus-")
    try:
        os.makedirs(os.path.join(home, ".config", "cmus"))
        with open(os.path.join(home, ".config", "cmus", "rc"), "w") as rc:
            rc.write("set output_plugin=pulse\nset mpris=false\n")
        sock = os.path.join(home, "cmus.sock")
        env = dict(server.env, HOME=home)
        session = "cmus-bench-%d" % os.getpid()
        subprocess.run(["tmux", "-L", session, "new-session", "-d", "-x", "100", "-y", "40",
                        "-e", "HOME=" + home, "-e", "PULSE_SERVER=" + env["PULSE_SERVER"],
                        "-e", "PULSE_CLIENTCONFIG=" + env["PULSE_CLIENTCONFIG"],
                        "cmus", "--listen", sock], check=True)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(sock):
                if time.monotonic() > deadline:
                    raise RuntimeError("cmus did not start")
                time.sleep(0.1)
            pane = subprocess.run(["tmux", "-L", session, "display-message", "-p",
                                   "#{pane_pid}"], capture_output=True, text=True).stdout
            pid = int(pane.strip())
            subprocess.run(["timeout", "10", "cmus-remote", "--server", sock, "-C",
                            "player-play " + song], env=env, check=True)
            time.sleep(1)
            own, server_cpu = window(pid, server.process.pid)
            subprocess.run(["timeout", "10", "cmus-remote", "--server", sock, "-C", "quit"],
                           env=env)
            return own, server_cpu
        finally:
            subprocess.run(["tmux", "-L", session, "kill-server"], capture_output=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    songdeck, bench_binary, song_root = sys.argv[1:4]
    server = SoundServer()
    try:
        subprocess.run([bench_binary, *sys.argv[4:]], env=dict(server.env), check=True)
        print("\nWhole process over %.0f s, through a PulseAudio null sink:" % WINDOW)
        print("%-26s %12s %12s %14s" % ("", "player CPU s", "server CPU s", "peak memory"))
        for fmt in ("mp3", "flac"):
            songs = os.path.join(song_root, fmt)
            size = sum(os.path.getsize(os.path.join(songs, f)) for f in os.listdir(songs))
            own, server_cpu, peak = songdeck_run(server, songdeck, songs, play=True)
            print("%-26s %12.2f %12.2f %9.1f MB (songs %.1f MB)"
                  % ("songdeck playing " + fmt, own, server_cpu, peak, size / 2**20))
            if shutil.which("cmus"):
                own, server_cpu = cmus_run(server, os.path.join(songs, "song0." + fmt))
                print("%-26s %12.2f %12.2f" % ("cmus playing " + fmt, own, server_cpu))
        own, server_cpu, _ = songdeck_run(server, songdeck, os.path.join(song_root, "mp3"), play=False)
        print("%-26s %12.2f %12.2f" % ("songdeck idle, panel open", own, server_cpu))
    finally:
        server.close()


if __name__ == "__main__":
    main()

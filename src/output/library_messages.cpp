#include <cstdio>
#include <iostream>

#include "output/sound_output.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// ALSA's, JACK's and PulseAudio's libraries print their complaints (a missing
// card, no JACK server) straight to standard error, where they would land in
// the middle of the panel. Sent to a file or a pipe ("songdeck 2> log"),
// they stay where the user asked.
int quiet_standard_error() {
#ifdef _WIN32
  return -1;  // Windows' sound libraries print nothing.
#else
  if (isatty(STDERR_FILENO) == 0) {
    return -1;
  }
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || nowhere < 0 || dup2(nowhere, STDERR_FILENO) < 0) {
    if (saved >= 0) {
      close(saved);
    }
    if (nowhere >= 0) {
      close(nowhere);
    }
    return -1;
  }
  close(nowhere);
  return saved;
#endif
}

void restore_standard_error(int saved) {
#ifndef _WIN32
  if (saved < 0) {
    return;
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
#else
  (void)saved;
#endif
}

void log_output_failures(std::span<const BackendFailure> failures) {
  // Never onto the terminal, where the panel is (Windows' console keeps
  // standard error there).
#ifdef _WIN32
  const bool on_terminal = _isatty(_fileno(stderr)) != 0;
#else
  const bool on_terminal = isatty(STDERR_FILENO) != 0;
#endif
  if (!on_terminal) {
    std::cerr << failure_log_text(failures) << std::flush;
  }
}

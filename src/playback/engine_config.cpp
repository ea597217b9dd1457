#include "playback/playback.hpp"

namespace {

// miniaudio's default period is 10 ms (25 ms with PulseAudio), and the sound
// server then holds less than 20 ms of the player's music: whenever the
// player's audio thread, or the server, waits longer than that for a CPU on
// a busy machine, the song breaks up. A longer period keeps more queued at
// the server; it is also how long a Stop or a volume change takes to be
// heard, which stays under the roughly 100 ms that feels immediate.
constexpr ma_uint32 kEnginePeriodMilliseconds = 85;

}  // namespace

ma_engine_config make_engine_config() {
  ma_engine_config config = ma_engine_config_init();
  config.periodSizeInMilliseconds = kEnginePeriodMilliseconds;
  return config;
}

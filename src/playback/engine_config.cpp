#include "playback/playback.hpp"

namespace {

// miniaudio's default period is 10 ms (25 ms with PulseAudio), and the sound
// server then holds less than 20 ms of the player's music: whenever the
// player's audio thread, or the server, waits longer than that for a CPU on
// a busy machine, the song breaks up. A longer period keeps more queued at
// the server, and makes PipeWire run its graph in longer cycles too: at 85
// and 90 ms the music still broke up now and then beside two busy loops per
// core on PipeWire, at 100 ms it did not. The period is also about how long
// Stop or a volume change takes to be heard.
constexpr ma_uint32 kEnginePeriodMilliseconds = 100;

}  // namespace

ma_engine_config make_engine_config() {
  ma_engine_config config = ma_engine_config_init();
  config.periodSizeInMilliseconds = kEnginePeriodMilliseconds;
  config.resourceManagerResampling = make_song_resampling_config();
  return config;
}

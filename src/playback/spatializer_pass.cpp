#include "playback/player_engine.hpp"

// Every sound also passes through the engine's spatializer, which places it
// around its listener. songdeck places neither: each sound sits where the
// listener is, where the spatializer changes no sample of a song with the
// engine's channels, or of a mono one, yet took two fifths of the mix's
// instructions (bench/bench-mix-instructions.sh). A song of other channels
// keeps it: the spatializer maps its channels onto the engine's otherwise
// than miniaudio's channel converter does, and that is how songdeck has
// always played them.
void skip_idle_spatializer(ma_engine& engine, ma_sound& sound) {
  ma_uint32 channels = 0;
  if (ma_sound_get_data_format(&sound, nullptr, &channels, nullptr, nullptr, 0) != MA_SUCCESS) {
    return;
  }
  if (channels == 1 || channels == ma_engine_get_channels(&engine)) {
    ma_sound_set_spatialization_enabled(&sound, MA_FALSE);
  }
}

/*
 * Converts percent to miniaudio's linear gain and puts its failures into words.
 */
#include "playback/master_volume.hpp"

ma_result apply_master_volume(ma_engine& engine, float volume) {
  // Not clamped here: 50 gives 0.5, 150 gives 1.5.
  return ma_engine_set_volume(&engine, volume / 100.0F);
}

std::string volume_status_text(ma_result result) {
  if (result == MA_SUCCESS) {
    return "";
  }
  return std::string("Volume not applied: ") + ma_result_description(result);
}

// What mixing a song costs in instructions, for valgrind's callgrind, which
// counts them the same on every run: mix_instructions SONG ENGINE_RATE
// SECONDS loads the one song of the folder SONG with the player's song
// library into an engine configured as the player's, with no device, at
// ENGINE_RATE, then mixes SECONDS of it in 10 ms periods inside
// mix_music, the function bench/bench-conversion-cost.sh counts.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "library/song_library.hpp"
#include "playback/playback.hpp"

extern "C" __attribute__((noinline)) void mix_music(ma_engine* engine,
                                                    ma_uint32 rate,
                                                    ma_uint64 seconds) {
  const ma_uint64 period = rate / 100;
  std::vector<float> out(period * ma_engine_get_channels(engine));
  for (ma_uint64 mixed = 0; mixed < rate * seconds; mixed += period) {
    ma_engine_read_pcm_frames(engine, out.data(), period, nullptr);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mix_instructions SONG_FOLDER/ ENGINE_RATE SECONDS\n");
    return 2;
  }
  const auto rate = static_cast<ma_uint32>(std::atoi(argv[2]));
  const auto seconds = static_cast<ma_uint64>(std::atoi(argv[3]));
  auto player = std::make_unique<PlayerState>();
  if (init_player_engine(player->engine, 2, rate) != MA_SUCCESS) {
    return 1;
  }
  load_song_library(*player, argv[1]);
  ma_sound* song = playable_sound(*player, 0);
  if (song == nullptr) {
    std::fprintf(stderr, "no song loaded from %s\n", argv[1]);
    return 1;
  }
  ma_sound_start(song);
  mix_music(&player->engine, rate, seconds);
  release_song_library(*player);
  uninit_player_engine(player->engine);
  return 0;
}

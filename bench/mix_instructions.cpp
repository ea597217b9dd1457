// What mixing songs costs in instructions, for valgrind's callgrind, which
// counts them the same on every run: mix_instructions SONGS ENGINE_RATE
// SECONDS [PLAYING] loads the songs of the folder SONGS with the player's song
// library into an engine configured as the player's, with no device, at
// ENGINE_RATE, starts the first PLAYING of them (1 by default), then mixes
// SECONDS in 10 ms periods inside mix_music, the function
// bench/bench-conversion-cost.sh and bench/bench-mix-instructions.sh count.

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
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: mix_instructions SONG_FOLDER/ ENGINE_RATE SECONDS [PLAYING]\n");
    return 2;
  }
  const auto rate = static_cast<ma_uint32>(std::atoi(argv[2]));
  const auto seconds = static_cast<ma_uint64>(std::atoi(argv[3]));
  const int playing = argc == 5 ? std::atoi(argv[4]) : 1;
  auto player = std::make_unique<PlayerState>();
  if (init_player_engine(player->engine, 2, rate) != MA_SUCCESS) {
    return 1;
  }
  load_song_library(*player, argv[1]);
  for (int slot = 0; slot < playing; ++slot) {
    ma_sound* song = playable_sound(*player, slot);
    if (song == nullptr) {
      std::fprintf(stderr, "no song %d loaded from %s\n", slot, argv[1]);
      return 1;
    }
    ma_sound_start(song);
  }
  mix_music(&player->engine, rate, seconds);
  release_song_library(*player);
  uninit_player_engine(player->engine);
  return 0;
}

// What a change costs the player wherever the song is: take_back_cost
// SONG_FOLDER/ ENGINE_RATE SECONDS... [--miniaudio-decoders] loads the one
// song of the folder with the player's song library into an engine
// configured as the player's, with no device, at ENGINE_RATE; plays it on
// to each SECONDS in turn, mixing as the output does; and there takes the
// mix back by one second and mixes that second again, as a volume step
// does with the queue full (Stop then Play does the same once: one take-back
// and one second mixed), nine times. It prints the CPU time of each, and
// the time each took on the clock (which a CPU quota lengthens where the
// player has used up its share), median (least to most).
// --miniaudio-decoders decodes with miniaudio's own resource manager
// instead of the player's, as songdeck did before.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "library/song_library.hpp"
#include "output/output_state.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"

namespace {

constexpr int kRepeats = 9;

double clock_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// "median (least to most)" of `values`, which it sorts.
void print_spread(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  std::printf("%.2f ms (%.2f to %.2f)", values[values.size() / 2], values.front(), values.back());
}

void mix_to(MixHistory& history, ma_engine& engine, ma_uint64 frame) {
  std::vector<float> out(4096 * ma_engine_get_channels(&engine));
  while (history.mixed < frame) {
    const auto piece = static_cast<ma_uint32>(std::min<ma_uint64>(frame - history.mixed, 4096));
    mix_frames(history, engine, out.data(), piece);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: take_back_cost SONG_FOLDER/ ENGINE_RATE SECONDS... "
                 "[--miniaudio-decoders]\n");
    return 2;
  }
  const bool miniaudio_decoders = std::strcmp(argv[argc - 1], "--miniaudio-decoders") == 0;
  const int last = miniaudio_decoders ? argc - 1 : argc;
  const auto rate = static_cast<ma_uint32>(std::atoi(argv[2]));
  auto player = std::make_unique<PlayerState>();
  ma_result initialised = MA_ERROR;
  if (miniaudio_decoders) {
    ma_engine_config config = ma_engine_config_init();
    config.noDevice = MA_TRUE;
    config.channels = 2;
    config.sampleRate = rate;
    config.resourceManagerResampling = make_song_resampling_config();
    initialised = ma_engine_init(&config, &player->engine);
  } else {
    initialised = init_player_engine(player->engine, 2, rate);
  }
  if (initialised != MA_SUCCESS) {
    return 1;
  }
  load_song_library(*player, argv[1]);
  ma_sound* song = playable_sound(*player, 0);
  if (song == nullptr) {
    std::fprintf(stderr, "take_back_cost: no song in %s\n", argv[1]);
    return 1;
  }
  MixHistory history;
  history.sounds = {song};
  history.keep_frames = static_cast<ma_uint64>(rate) * 2;
  ma_sound_start(song);
  for (int i = 3; i < last; ++i) {
    const ma_uint64 at = static_cast<ma_uint64>(std::atof(argv[i]) * rate);
    mix_to(history, player->engine, at);
    std::vector<double> costs;
    std::vector<double> waits;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      const double began = clock_ms(CLOCK_MONOTONIC);
      const double before = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
      take_back_mix(history, at - rate);
      mix_to(history, player->engine, at);
      costs.push_back(clock_ms(CLOCK_PROCESS_CPUTIME_ID) - before);
      waits.push_back(clock_ms(CLOCK_MONOTONIC) - began);
    }
    std::printf("%s s: ", argv[i]);
    print_spread(costs);
    std::printf(", on the clock ");
    print_spread(waits);
    std::printf("\n");
  }
  release_song_library(*player);
  if (miniaudio_decoders) {
    ma_engine_uninit(&player->engine);
  } else {
    uninit_player_engine(player->engine);
  }
  return 0;
}

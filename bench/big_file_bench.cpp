// Start-up with one big song file beside miniaudio's own load of it.
//
// Usage: big_file_bench FOLDER [REPEATS]
// FOLDER holds one folder per case (made by bench/bench-big-files.sh), each
// holding one song file. For each, the file is read once so that it is in the
// page cache, each side runs once untimed, then each side is timed REPEATS times (default 10), in
// ABBA order (miniaudio, songdeck, songdeck, miniaudio, ...), so that neither always runs first on
// a cache and an allocator the other has just used:
//   songdeck: an engine with no device, load_song_library over the case's
//             folder, the panel built and its first frame drawn;
//   miniaudio: an engine with no device and ma_sound_init_from_file on the
//             file with no flags.
// Prints a Markdown table of the medians with the fastest and slowest run of
// each, and the ratio of the medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "first_frame.hpp"
#include "library/song_library.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void init_engine(ma_engine& engine) {
  ma_engine_config config = ma_engine_config_init();
  config.noDevice = MA_TRUE;
  config.channels = 2;
  config.sampleRate = 44100;
  if (ma_engine_init(&config, &engine) != MA_SUCCESS) {
    std::abort();
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Run {
  double seconds;
  bool loaded;
  double library_seconds = 0;  // of which load_song_library
};

Run time_songdeck(const fs::path& folder) {
  const Clock::time_point start = Clock::now();
  auto player = std::make_unique<PlayerState>();
  init_engine(player->engine);
  const Clock::time_point library_start = Clock::now();
  load_song_library(*player, folder.string() + "/");
  const double library_seconds = seconds_since(library_start);
  Panel panel = build_panel(*player);
  const std::string frame = draw(panel, 80);
  const Run run{seconds_since(start), player->slot_loaded[0], library_seconds};
  if (frame.empty()) {
    std::abort();
  }
  panel = {};
  release_song_library(*player);
  ma_engine_uninit(&player->engine);
  return run;
}

Run time_miniaudio(const fs::path& file) {
  const Clock::time_point start = Clock::now();
  auto engine = std::make_unique<ma_engine>();
  init_engine(*engine);
  auto sound = std::make_unique<ma_sound>();
  const bool loaded = ma_sound_init_from_file(engine.get(), file.c_str(), 0, nullptr, nullptr,
                                              sound.get()) == MA_SUCCESS;
  const Run run{seconds_since(start), loaded};
  if (loaded) {
    ma_sound_uninit(sound.get());
  }
  ma_engine_uninit(engine.get());
  return run;
}

// Brings the file into the page cache, so that neither side pays for the disk.
void read_through(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(std::size_t{1} << 20U);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string shown(double seconds) {
  char text[32];
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  }
  return text;
}

// The median, then the fastest and the slowest run.
std::string spread(const std::vector<double>& values) {
  const auto [fastest, slowest] = std::minmax_element(values.begin(), values.end());
  return shown(median(values)) + " (" + shown(*fastest) + " to " + shown(*slowest) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: big_file_bench FOLDER [REPEATS]\n");
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.is_directory()) {
      cases.push_back(entry.path());
    }
  }
  std::sort(cases.begin(), cases.end());
  std::printf(
      "| file | size | songdeck, start to first frame (fastest to slowest) | "
      "of which load_song_library | miniaudio's load (fastest to slowest) | ratio | "
      "loaded (songdeck, miniaudio) |\n"
      "|---|---|---|---|---|---|---|\n");
  for (const fs::path& folder : cases) {
    const fs::path file = fs::directory_iterator(folder)->path();
    read_through(file);
    // The first load after the read pays for memory the process has not yet
    // touched, by far the most at 1 GB: one untimed run of each side first.
    time_miniaudio(file);
    time_songdeck(folder);
    std::vector<double> songdeck;
    std::vector<double> library;
    std::vector<double> miniaudio;
    bool songdeck_loaded = false;
    bool miniaudio_loaded = false;
    for (int i = 0; i < repeats; ++i) {
      const bool miniaudio_first = i % 2 == 0;
      const Run first = miniaudio_first ? time_miniaudio(file) : time_songdeck(folder);
      const Run second = miniaudio_first ? time_songdeck(folder) : time_miniaudio(file);
      const Run& plain = miniaudio_first ? first : second;
      const Run& player = miniaudio_first ? second : first;
      miniaudio.push_back(plain.seconds);
      songdeck.push_back(player.seconds);
      library.push_back(player.library_seconds);
      miniaudio_loaded = plain.loaded;
      songdeck_loaded = player.loaded;
    }
    const double ratio = median(songdeck) / median(miniaudio);
    std::printf("| %s | %.0f MB | %s | %s | %s | %.2f× | %s, %s |\n", file.filename().c_str(),
                static_cast<double>(fs::file_size(file)) / 1e6, spread(songdeck).c_str(),
                shown(median(library)).c_str(), spread(miniaudio).c_str(), ratio,
                songdeck_loaded ? "yes" : "no", miniaudio_loaded ? "yes" : "no");
    std::fflush(stdout);
  }
}

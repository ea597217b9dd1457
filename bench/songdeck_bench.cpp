// Start-up and playback costs of songdeck beside their floors.
//
// The songs are ten copies of one 3-minute tune per format, made on first
// use in $SONGDECK_BENCH_SONGS (default /tmp/songdeck-bench) with the flac
// and lame encoders.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "first_frame.hpp"
#include "library/song_library.hpp"
#include "output/output_state.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"

namespace fs = std::filesystem;

namespace {

constexpr ma_uint32 kRate = 44100;
constexpr ma_uint32 kChannels = 2;
constexpr int kSongSeconds = 180;

fs::path bench_root() {
  const char* configured = std::getenv("SONGDECK_BENCH_SONGS");
  return configured != nullptr ? fs::path(configured) : fs::path("/tmp/songdeck-bench");
}

// A 3-minute stereo tune: a melody over a chord with a little noise, so
// that the encoders have real work to do.
void write_tune(const fs::path& file, ma_uint32 rate = kRate) {
  const ma_encoder_config config =
      ma_encoder_config_init(ma_encoding_format_wav, ma_format_s16, kChannels, rate);
  ma_encoder encoder;
  if (ma_encoder_init_file(file.c_str(), &config, &encoder) != MA_SUCCESS) {
    std::abort();
  }
  std::vector<std::int16_t> block(rate * kChannels);
  std::uint32_t noise = 12345;
  const double notes[] = {261.6, 293.7, 329.6, 349.2, 392.0, 440.0, 493.9, 523.3};
  for (int second = 0; second < kSongSeconds; ++second) {
    for (ma_uint32 n = 0; n < rate; ++n) {
      const double t = second + static_cast<double>(n) / rate;
      const double melody = std::sin(2 * M_PI * notes[(second * 2 + n * 2 / rate) % 8] * t);
      const double chord = std::sin(2 * M_PI * 130.8 * t) + std::sin(2 * M_PI * 196.0 * t);
      noise = noise * 1664525U + 1013904223U;
      const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.05;
      const double left = 0.4 * melody + 0.2 * chord + hiss;
      const double right = 0.3 * melody + 0.25 * chord - hiss;
      block[n * 2] = static_cast<std::int16_t>(left * 20000);
      block[n * 2 + 1] = static_cast<std::int16_t>(right * 20000);
    }
    ma_encoder_write_pcm_frames(&encoder, block.data(), rate, nullptr);
  }
  ma_encoder_uninit(&encoder);
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::abort();
  }
}

// The folder of ten songs of one format ("mp3" or "flac"), with a trailing
// slash; made on first use.
std::string song_folder(const std::string& format) {
  const fs::path folder = bench_root() / format;
  if (fs::exists(folder / ("song9." + format))) {
    return folder.string() + "/";
  }
  fs::create_directories(folder);
  const fs::path tune = bench_root() / "tune.wav";
  if (!fs::exists(tune)) {
    write_tune(tune);
  }
  const fs::path first = folder / ("song0." + format);
  if (format == "flac") {
    run("flac -s -f -o '" + first.string() + "' '" + tune.string() + "'");
  } else {
    run("lame --quiet -b 192 '" + tune.string() + "' '" + first.string() + "'");
  }
  for (int i = 1; i < 10; ++i) {
    fs::copy_file(first, folder / ("song" + std::to_string(i) + "." + format),
                  fs::copy_options::overwrite_existing);
  }
  return folder.string() + "/";
}

// The tune at 96 kHz as one FLAC song, in a folder of its own; made on
// first use.
std::string hires_folder() {
  const fs::path folder = bench_root() / "flac96";
  if (!fs::exists(folder / "song0.flac")) {
    fs::create_directories(folder);
    const fs::path tune = bench_root() / "tune96.wav";
    write_tune(tune, 96000);
    run("flac -s -f -o '" + (folder / "song0.flac").string() + "' '" + tune.string() + "'");
    fs::remove(tune);
  }
  return folder.string() + "/";
}

std::vector<std::string> song_files(const std::string& format) {
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(song_folder(format) + "song" + std::to_string(i) + "." + format);
  }
  return files;
}

// An engine configured as the player's, with no device.
void init_engine(ma_engine& engine, ma_uint32 rate = kRate) {
  if (init_player_engine(engine, kChannels, rate) != MA_SUCCESS) {
    std::abort();
  }
}

// Opens the default device, the engine in its format and starts the device,
// as the player's start-up does; false when there is no device.
bool open_default_device(SoundOutput& output, ma_engine& engine) {
  if (!open_sound_output(output).empty()) {
    return false;
  }
  if (init_player_engine(engine, output.channels, output.sample_rate) != MA_SUCCESS) {
    close_sound_output(output);
    return false;
  }
  if (!start_sound_output(output, engine).empty()) {
    uninit_player_engine(engine);
    return false;
  }
  return true;
}

// The files' bytes in fresh memory, all held at once as the player holds them.
std::vector<std::unique_ptr<char[]>> read_songs(const std::vector<std::string>& files) {
  std::vector<std::unique_ptr<char[]>> songs;
  for (const std::string& file : files) {
    const auto size = static_cast<std::streamsize>(fs::file_size(file));
    std::ifstream in(file, std::ios::binary);
    in.read(songs.emplace_back(new char[size]).get(), size);
    benchmark::DoNotOptimize(songs.back().get());
  }
  return songs;
}

const char* format_of(const benchmark::State& state) {
  return state.range(0) == 0 ? "mp3" : "flac";
}

// load_song_library over the folder of ten songs.
void BM_LoadSongLibrary(benchmark::State& state) {
  const std::string folder = song_folder(format_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<PlayerState>();
    init_engine(player->engine);
    state.ResumeTiming();
    load_song_library(*player, folder);
    state.PauseTiming();
    release_song_library(*player);
    uninit_player_engine(player->engine);
    state.ResumeTiming();
  }
  state.SetLabel(format_of(state));
}

// The same ten files loaded by a bare loop of ma_sound_init_from_file.
void BM_PlainSoundLoads(benchmark::State& state) {
  const std::vector<std::string> files = song_files(format_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    auto player = std::make_unique<PlayerState>();
    init_engine(player->engine);
    state.ResumeTiming();
    for (std::size_t i = 0; i < files.size(); ++i) {
      ma_sound_init_from_file(&player->engine, files[i].c_str(), 0, nullptr, nullptr,
                              &player->sound_slots[i]);
    }
    state.PauseTiming();
    for (std::size_t i = 0; i < files.size(); ++i) {
      ma_sound_uninit(&player->sound_slots[i]);
    }
    uninit_player_engine(player->engine);
    state.ResumeTiming();
  }
  state.SetLabel(format_of(state));
}

// The floor: the same bytes read into memory.
void BM_ReadSongBytes(benchmark::State& state) {
  const std::vector<std::string> files = song_files(format_of(state));
  for (auto _ : state) {
    std::vector<std::unique_ptr<char[]>> songs = read_songs(files);
    state.PauseTiming();
    songs.clear();
    state.ResumeTiming();
  }
  state.SetLabel(format_of(state));
}

constexpr ma_uint64 kMixSeconds = 20;  // of music per iteration
constexpr ma_uint64 kMixFrames = kRate * kMixSeconds;
constexpr ma_uint64 kPeriod = 441;  // a 10 ms period, as a device asks

// One song playing through the engine, mixed period by period.
void BM_EnginePlayback(benchmark::State& state) {
  // The song: 0 MP3, 1 FLAC (both 44.1 kHz), 2 FLAC at 96 kHz; the engine
  // at the rate of the second argument, converting wherever they differ.
  const auto song = state.range(0);
  const auto rate = static_cast<ma_uint32>(state.range(1));
  const std::string folder = song == 2 ? hires_folder() : song_folder(format_of(state));
  auto player = std::make_unique<PlayerState>();
  init_engine(player->engine, rate);
  load_song_library(*player, folder);
  // 20 s of music in 10 ms periods, as a device asks.
  const ma_uint64 period = rate / 100;
  const ma_uint64 frames = rate * kMixSeconds;
  std::vector<float> out(period * kChannels);
  for (auto _ : state) {
    ma_sound_seek_to_pcm_frame(&player->sound_slots[0], 0);
    ma_sound_start(&player->sound_slots[0]);
    for (ma_uint64 mixed = 0; mixed < frames; mixed += period) {
      ma_engine_read_pcm_frames(&player->engine, out.data(), period, nullptr);
    }
  }
  release_song_library(*player);
  uninit_player_engine(player->engine);
  state.counters["x_realtime"] =
      benchmark::Counter(kMixSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(song == 2 ? "flac 96 kHz" : format_of(state)) + " into " +
                 std::to_string(rate) + " Hz");
}

// The floor: the same file decoded by a bare ma_decoder, period by period.
void BM_PlainDecode(benchmark::State& state) {
  const std::string file = song_files(format_of(state))[0];
  const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, kChannels, kRate);
  std::vector<float> out(kPeriod * kChannels);
  for (auto _ : state) {
    ma_decoder decoder;
    ma_decoder_init_file(file.c_str(), &config, &decoder);
    for (ma_uint64 decoded = 0; decoded < kMixFrames; decoded += kPeriod) {
      ma_decoder_read_pcm_frames(&decoder, out.data(), kPeriod, nullptr);
    }
    ma_decoder_uninit(&decoder);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kMixFrames) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(format_of(state));
}

// What the player does before its first frame: open the default playback
// device, load the ten songs, build the panel and draw it.
void BM_StartUpToFirstFrame(benchmark::State& state) {
  const std::string folder = song_folder(format_of(state));
  for (auto _ : state) {
    auto player = std::make_unique<PlayerState>();
    auto output = std::make_unique<SoundOutput>();
    if (!open_default_device(*output, player->engine)) {
      state.SkipWithError("no playback device");
      return;
    }
    load_song_library(*player, folder);
    Panel panel = build_panel(*player);
    benchmark::DoNotOptimize(draw(panel, 80));
    state.PauseTiming();
    panel = {};
    release_song_library(*player);
    close_sound_output(*output);
    uninit_player_engine(player->engine);
    state.ResumeTiming();
  }
  state.SetLabel(format_of(state));
}

// The floor of start-up: open the default playback device as the player
// does and read the same bytes into memory.
void BM_StartUpFloor(benchmark::State& state) {
  const std::vector<std::string> files = song_files(format_of(state));
  for (auto _ : state) {
    auto engine = std::make_unique<ma_engine>();
    auto output = std::make_unique<SoundOutput>();
    if (!open_default_device(*output, *engine)) {
      state.SkipWithError("no playback device");
      return;
    }
    std::vector<std::unique_ptr<char[]>> songs = read_songs(files);
    state.PauseTiming();
    songs.clear();
    close_sound_output(*output);
    uninit_player_engine(*engine);
    state.ResumeTiming();
  }
  state.SetLabel(format_of(state));
}

// One frame with ten songs at 200 columns, as the loop draws it.
void BM_DrawFrame(benchmark::State& state) {
  auto player = std::make_unique<PlayerState>();
  init_engine(player->engine);
  for (int i = 0; i < 10; ++i) {
    player->song_lines.push_back("songs/A rather long song title, number " + std::to_string(i) +
                                 ".mp3");
  }
  const Panel panel = build_panel(*player);
  for (auto _ : state) {
    benchmark::DoNotOptimize(draw(panel, 200));
  }
  uninit_player_engine(player->engine);
}

BENCHMARK(BM_StartUpToFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadSongLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSoundLoads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSongBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePlayback)
    ->ArgsProduct({{0, 1}, {44100, 48000}})
    ->Args({2, 96000})
    ->Args({2, 48000})
    ->Args({2, 44100})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "playback/playback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "library/song_library.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The tests hear songs whose rate differs from the engine's, as the player
// converts them: a song in a folder, loaded by the song library into an
// engine configured as the player's, mixed with no device.

struct Tone {
  double frequency;
  double amplitude;
};

// A stereo song of `seconds` at `rate`, the sum of the tones, the same on
// both channels; every tone starts at phase zero.
std::vector<float> tone_frames(const std::vector<Tone>& tones, ma_uint32 rate, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples(frames * kTestChannels);
  for (std::size_t i = 0; i < frames; ++i) {
    double value = 0;
    for (const Tone& tone : tones) {
      value += tone.amplitude *
               std::sin(2 * std::numbers::pi * tone.frequency * static_cast<double>(i) / rate);
    }
    samples[i * kTestChannels] = samples[i * kTestChannels + 1] = static_cast<float>(value);
  }
  return samples;
}

// A sine of a known frequency fitted by least squares to `samples` (taken at
// `rate`, sample 0 at time `start` seconds): its amplitude, its delay
// against a sine of phase zero at time zero, and the signal to noise and
// distortion ratio of the rest.
struct SineFit {
  double amplitude;
  double delay_seconds;
  double sinad_db;
};

SineFit fit_sine(const std::vector<double>& samples,
                 double frequency,
                 ma_uint32 rate,
                 double start) {
  // Normal equations of samples ~ a sin + b cos + c.
  double m[3][4] = {};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * frequency * (start + static_cast<double>(i) / rate);
    const double basis[3] = {std::sin(phase), std::cos(phase), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        m[r][c] += basis[r] * basis[c];
      }
      m[r][3] += basis[r] * samples[i];
    }
  }
  for (int pivot = 0; pivot < 3; ++pivot) {
    for (int r = 0; r < 3; ++r) {
      if (r != pivot) {
        const double factor = m[r][pivot] / m[pivot][pivot];
        for (int c = 0; c < 4; ++c) {
          m[r][c] -= factor * m[pivot][c];
        }
      }
    }
  }
  const double a = m[0][3] / m[0][0];
  const double b = m[1][3] / m[1][1];
  const double c = m[2][3] / m[2][2];
  double signal = 0;
  double rest = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * frequency * (start + static_cast<double>(i) / rate);
    const double fitted = a * std::sin(phase) + b * std::cos(phase) + c;
    signal += (fitted - c) * (fitted - c);
    rest += (samples[i] - fitted) * (samples[i] - fitted);
  }
  return {std::hypot(a, b), -std::atan2(b, a) / (2 * std::numbers::pi * frequency),
          10 * std::log10(signal / std::max(rest, 1e-300))};
}

double decibels(double ratio) {
  return 20 * std::log10(ratio);
}

// Songs at another rate than the engine's, converted with their treble whole
// and nothing folded into what is heard: 24-bit-clean for float songs,
// within half a decibel of a 16-bit song's own limit, the level flat to
// 19 kHz, nothing moved in time, and a loud ultrasonic tone in a hi-res song
// kept out of a quiet audible one. miniaudio's linear interpolation gives
// 20 dB at 10 kHz, the level 1.5 dB down.
TEST(SongResampling, TonesComeThroughClean) {
  struct Case {
    ma_uint32 song_rate;
    ma_uint32 engine_rate;
    ma_format format;
    std::vector<Tone> tones;  // the first is the one judged
    double minimum_sinad_db;
  };
  // -6 dBFS; the 16-bit song's own limit at that level is 92.0 dB.
  constexpr double kHalf = 0.5;
  constexpr double kFloatSinad = 120;
  constexpr double kShortSinad = 91.5;
  const Case cases[] = {
      {44100, 48000, ma_format_f32, {{1000, kHalf}}, kFloatSinad},
      {44100, 48000, ma_format_f32, {{10000, kHalf}}, kFloatSinad},
      {44100, 48000, ma_format_f32, {{19000, kHalf}}, kFloatSinad},
      {44100, 48000, ma_format_s16, {{1000, kHalf}}, kShortSinad},
      {44100, 48000, ma_format_s16, {{15000, kHalf}}, kShortSinad},
      {48000, 44100, ma_format_f32, {{1000, kHalf}}, kFloatSinad},
      {48000, 44100, ma_format_f32, {{19000, kHalf}}, kFloatSinad},
      {96000, 48000, ma_format_f32, {{15000, kHalf}}, kFloatSinad},
      {96000, 44100, ma_format_f32, {{19000, kHalf}}, kFloatSinad},
      // 1 kHz at -20 dBFS under 30 kHz at -6 dBFS, which linear interpolation
      // folds down to 18 kHz (14.1 kHz at 44.1 kHz) as loud as the music.
      {96000, 48000, ma_format_f32, {{1000, 0.1}, {30000, kHalf}}, 110},
      {96000, 44100, ma_format_f32, {{1000, 0.1}, {30000, kHalf}}, 110},
  };
  for (const Case& c : cases) {
    const Tone& judged = c.tones.front();
    const std::string name = std::to_string(c.song_rate) + " Hz " +
                             (c.format == ma_format_s16 ? "16-bit" : "float") + " song, " +
                             std::to_string(static_cast<int>(judged.frequency)) +
                             " Hz tone, into " + std::to_string(c.engine_rate) + " Hz";
    TempFolder folder;
    write_wav_frames(folder.path / "tone.wav", tone_frames(c.tones, c.song_rate, 0.3), c.song_rate,
                     c.format);
    OneSongPlayer player(folder, c.engine_rate);
    player.on_play();
    // A whole block is mixed at once.
    const std::vector<double> heard = player.mix_left(c.engine_rate / 4);
    // The start's ringing is over by 50 ms; the end is not reached.
    const auto skip = static_cast<std::ptrdiff_t>(c.engine_rate / 20);
    const std::vector<double> middle(heard.begin() + skip, heard.end());
    const SineFit fit = fit_sine(middle, judged.frequency, c.engine_rate, 0.05);
    EXPECT_GE(fit.sinad_db, c.minimum_sinad_db) << name;
    EXPECT_NEAR(decibels(fit.amplitude / judged.amplitude), 0, 0.1) << name;
    // A tenth of a frame; a cycle of the tone either way reads as no delay.
    const double cycle = 1 / judged.frequency;
    const double delay = std::remainder(fit.delay_seconds, cycle);
    EXPECT_LT(std::fabs(delay), 0.1 / c.engine_rate) << name << ": moved by " << delay << " s";
  }
}

// At the engine's own rate nothing converts: the engine gives out exactly
// what miniaudio's decoder reads from the file.
TEST(SongResampling, SongsAtTheEnginesRatePassUntouched) {
  for (const ma_uint32 rate : {44100U, 48000U}) {
    TempFolder folder;
    const fs::path song = folder.path / "tone.wav";
    write_wav_frames(song, tone_frames({{1000, 0.5}, {17000, 0.25}}, rate, 0.1), rate,
                     ma_format_s16);
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, kTestChannels, rate);
    ma_decoder decoder;
    ASSERT_EQ(ma_decoder_init_file(song.string().c_str(), &config, &decoder), MA_SUCCESS);
    const ma_uint64 frames = rate / 10;
    std::vector<float> decoded(frames * kTestChannels);
    ASSERT_EQ(ma_decoder_read_pcm_frames(&decoder, decoded.data(), frames, nullptr), MA_SUCCESS);
    ma_decoder_uninit(&decoder);

    OneSongPlayer player(folder, rate);
    player.on_play();
    const std::vector<double> heard = player.mix_left(frames);
    std::size_t differing = 0;
    for (ma_uint64 i = 0; i < frames; ++i) {
      differing += heard[i] != decoded[i * kTestChannels] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0U) << rate << " Hz: of " << frames << " samples";
  }
}

// A converted song is heard to its last sample: the conversion's last few
// milliseconds, which it holds until it learns that the song has ended, are
// not lost, and Play then starts it over. Both ways miniaudio hands samples
// to the conversion, as they are (float) and converted first (16-bit), are
// taken.
TEST(SongResampling, ConvertedSongIsHeardToItsEnd) {
  for (const ma_format format : {ma_format_f32, ma_format_s16}) {
    const std::string name = format == ma_format_f32 ? "float" : "16-bit";
    TempFolder folder;
    // A quarter of a second at 44.1 kHz: 12,000 frames at 48 kHz.
    write_wav_frames(folder.path / "tone.wav", tone_frames({{1000, 0.5}}, 44100, 0.25), 44100,
                     format);
    OneSongPlayer player(folder, 48000);
    player.on_play();
    ma_sound& sound = player.state.sound_slots[0];
    std::vector<double> heard;
    for (int block = 0; block < 40 && !ma_sound_at_end(&sound); ++block) {
      const std::vector<double> more = player.mix_left(480);
      heard.insert(heard.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(ma_sound_at_end(&sound)) << name;
    // Song sample 12,000 would be the first after the end.
    ASSERT_GE(heard.size(), 12001U) << name;
    const std::vector<double> last_millisecond(heard.begin() + 12000 - 48, heard.begin() + 12000);
    const SineFit fit = fit_sine(last_millisecond, 1000, 48000, 0.25 - 0.001);
    EXPECT_NEAR(decibels(fit.amplitude / 0.5), 0, 0.1) << name;
    EXPECT_GE(fit.sinad_db, 25) << name;
    const auto after_end = std::find_if(heard.begin() + 12001, heard.end(),
                                        [](double sample) { return std::fabs(sample) > 1e-3; });
    EXPECT_EQ(after_end, heard.end())
        << name << ": sound at frame " << after_end - heard.begin() << " after the end";

    // Play again starts the song over, exactly as the first time.
    player.on_play();
    const std::vector<double> again = player.mix_left(2048);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), heard.begin())) << name;
  }
}

// Reset halfway through a converted song plays it from its first sample,
// exactly as its first Play did, with nothing of what the conversion held
// from before. miniaudio itself plays out the block it had read before the
// seek (up to 1,024 frames), as at the song's own rate.
TEST(SongResampling, ResetReplaysTheFirstSamplesAndNothingElse) {
  TempFolder folder;
  // Noise, so that every stretch of the song is unlike every other.
  std::vector<float> noise(44100 / 2 * kTestChannels);
  unsigned state = 1;
  for (std::size_t i = 0; i < noise.size(); i += kTestChannels) {
    state = state * 1664525U + 1013904223U;
    noise[i] = noise[i + 1] = static_cast<float>(state >> 8) / (1 << 24) - 0.5F;
  }
  write_wav_frames(folder.path / "noise.wav", noise, 44100, ma_format_s16);
  constexpr ma_uint64 kHeard = 4096;
  constexpr std::size_t kHeldBeforeASeek = 1024;

  OneSongPlayer first(folder, 48000);
  first.on_play();
  const std::vector<double> from_the_start = first.mix_left(kHeard);

  OneSongPlayer player(folder, 48000);
  player.on_play();
  player.mix_left(12000);
  player.on_reset();
  const std::vector<double> after_reset = player.mix_left(kHeard + kHeldBeforeASeek);

  // Where the start is heard again.
  std::size_t held = 0;
  while (held <= kHeldBeforeASeek && !std::equal(from_the_start.begin(), from_the_start.end(),
                                                 after_reset.begin() + held)) {
    ++held;
  }
  EXPECT_LE(held, kHeldBeforeASeek)
      << "the first " << kHeard << " frames after Reset are not the song's start";
}

}  // namespace

// Which sample-rate converter songs should go through, measured offline:
// miniaudio's linear resampler (what a sound loaded without flags gets
// today) beside libsoxr, libsamplerate and speexdsp at their settings for
// music, on the same tones, in one run.
//
// Usage: resampler_choice [REPEATS]
// For each conversion (44.1 -> 48, 48 -> 44.1, 96 -> 44.1, 96 -> 48 and
// 192 -> 48 kHz) and each converter, stereo 32-bit float, whole signals fed
// in blocks of 512 frames and the converter flushed at the end:
//   - SINAD of tones of 1, 5, 10, 15 and 19 kHz at -6 dBFS (least-squares
//     sine fit on one second from the middle; the rest is noise and
//     distortion), and the worst level relative to 1 kHz;
//   - for hi-res input, the SINAD of a 1 kHz tone at -20 dBFS under a 30 kHz
//     one at -6 dBFS, which only a conversion can fold into the audible band;
//   - the delay: where a click at 0.5 s lands in the output, less 0.5 s;
//   - the cost: CPU time to convert 10 s of stereo music-like noise, the
//     converters taken in turn (ABBA, REPEATS times each, default 6),
//     median and range, in microseconds per second of output.

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <miniaudio.h>

namespace {

constexpr int kChannels = 2;
constexpr std::size_t kBlock = 512;

using Samples = std::vector<float>;  // interleaved stereo

// Converts `in` (interleaved stereo at `from` Hz) to `to` Hz, whole.
using Converter = std::function<Samples(const Samples& in, double from, double to)>;

Samples convert_linear(const Samples& in, double from, double to) {
  ma_resampler_config config =
      ma_resampler_config_init(ma_format_f32, kChannels, static_cast<ma_uint32>(from),
                               static_cast<ma_uint32>(to), ma_resample_algorithm_linear);
  ma_resampler resampler;
  if (ma_resampler_init(&config, nullptr, &resampler) != MA_SUCCESS) {
    std::abort();
  }
  Samples out;
  std::vector<float> block(kBlock * 8 * kChannels);
  const std::size_t frames = in.size() / kChannels;
  for (std::size_t at = 0; at < frames;) {
    ma_uint64 in_count = std::min(kBlock, frames - at);
    ma_uint64 out_count = block.size() / kChannels;
    ma_resampler_process_pcm_frames(&resampler, &in[at * kChannels], &in_count, block.data(),
                                    &out_count);
    out.insert(out.end(), block.begin(), block.begin() + out_count * kChannels);
    at += in_count;
  }
  ma_resampler_uninit(&resampler, nullptr);
  return out;
}

Converter soxr_at(unsigned long recipe) {
  return [recipe](const Samples& in, double from, double to) {
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(from, to, kChannels, &error, &io, &quality, nullptr);
    if (error != nullptr) {
      std::abort();
    }
    Samples out;
    std::vector<float> block(kBlock * 8 * kChannels);
    const std::size_t frames = in.size() / kChannels;
    for (std::size_t at = 0;;) {
      const bool flushing = at == frames;
      const std::size_t count = std::min(kBlock, frames - at);
      std::size_t used = 0;
      std::size_t made = 0;
      soxr_process(soxr, flushing ? nullptr : &in[at * kChannels], count, &used, block.data(),
                   block.size() / kChannels, &made);
      out.insert(out.end(), block.begin(), block.begin() + made * kChannels);
      at += used;
      if (flushing && made == 0) {
        break;
      }
    }
    soxr_delete(soxr);
    return out;
  };
}

Samples convert_libsamplerate(const Samples& in, double from, double to) {
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_BEST_QUALITY, kChannels, &error);
  Samples out;
  std::vector<float> block(kBlock * 8 * kChannels);
  const std::size_t frames = in.size() / kChannels;
  for (std::size_t at = 0;;) {
    SRC_DATA data{};
    data.data_in = in.data() + at * kChannels;
    data.input_frames = static_cast<long>(std::min(kBlock, frames - at));
    data.data_out = block.data();
    data.output_frames = static_cast<long>(block.size() / kChannels);
    data.end_of_input = at == frames ? 1 : 0;
    data.src_ratio = to / from;
    src_process(state, &data);
    out.insert(out.end(), block.begin(), block.begin() + data.output_frames_gen * kChannels);
    at += static_cast<std::size_t>(data.input_frames_used);
    if (data.end_of_input != 0 && data.output_frames_gen == 0) {
      break;
    }
  }
  src_delete(state);
  return out;
}

Samples convert_speex(const Samples& in, double from, double to) {
  int error = 0;
  SpeexResamplerState* state =
      speex_resampler_init(kChannels, static_cast<spx_uint32_t>(from),
                           static_cast<spx_uint32_t>(to), SPEEX_RESAMPLER_QUALITY_MAX, &error);
  // speexdsp has no flush: its input latency of zeros pushes the tail out.
  Samples padded = in;
  padded.resize(in.size() + speex_resampler_get_input_latency(state) * kChannels, 0.0F);
  Samples out;
  std::vector<float> block(kBlock * 8 * kChannels);
  const std::size_t frames = padded.size() / kChannels;
  for (std::size_t at = 0; at < frames;) {
    spx_uint32_t in_count = static_cast<spx_uint32_t>(std::min(kBlock, frames - at));
    spx_uint32_t out_count = static_cast<spx_uint32_t>(block.size() / kChannels);
    speex_resampler_process_interleaved_float(state, &padded[at * kChannels], &in_count,
                                              block.data(), &out_count);
    out.insert(out.end(), block.begin(), block.begin() + out_count * kChannels);
    at += in_count;
  }
  speex_resampler_destroy(state);
  return out;
}

struct Candidate {
  const char* name;
  Converter convert;
};

Samples tones(double rate, double seconds, const std::vector<std::pair<double, double>>& parts) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  Samples out(frames * kChannels);
  for (std::size_t n = 0; n < frames; ++n) {
    double value = 0;
    for (const auto& [frequency, amplitude] : parts) {
      value += amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(n) / rate);
    }
    out[n * 2] = out[n * 2 + 1] = static_cast<float>(value);
  }
  return out;
}

struct Fit {
  double sinad_db;
  double amplitude;
};

// A least-squares fit of a sine of `frequency` and an offset to the left
// channel of one second from the middle of `signal`.
Fit fit(const Samples& signal, double frequency, double rate) {
  const std::size_t frames = signal.size() / kChannels;
  const auto length = static_cast<std::size_t>(rate);
  const std::size_t first = (frames - length) / 2;
  const double w = 2 * M_PI * frequency / rate;
  double m[3][4] = {};
  for (std::size_t i = 0; i < length; ++i) {
    const double n = static_cast<double>(first + i);
    const double basis[3] = {std::cos(w * n), std::sin(w * n), 1.0};
    const double x = signal[(first + i) * kChannels];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        m[r][c] += basis[r] * basis[c];
      }
      m[r][3] += basis[r] * x;
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int r = 0; r < 3; ++r) {
      if (r != i) {
        const double factor = m[r][i] / m[i][i];
        for (int c = 0; c < 4; ++c) {
          m[r][c] -= factor * m[i][c];
        }
      }
    }
  }
  const double a = m[0][3] / m[0][0];
  const double b = m[1][3] / m[1][1];
  const double offset = m[2][3] / m[2][2];
  double signal_power = 0;
  double noise_power = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const double n = static_cast<double>(first + i);
    const double tone = a * std::cos(w * n) + b * std::sin(w * n);
    const double residual = signal[(first + i) * kChannels] - tone - offset;
    signal_power += tone * tone;
    noise_power += residual * residual;
  }
  return {10 * std::log10(signal_power / std::max(noise_power, 1e-300)), std::hypot(a, b)};
}

// Milliseconds by which a click at 0.5 s comes out late.
double delay_ms(const Candidate& candidate, double from, double to) {
  Samples click(static_cast<std::size_t>(from) * kChannels, 0.0F);
  const auto at = static_cast<std::size_t>(from / 2);
  click[at * kChannels] = click[at * kChannels + 1] = 1.0F;
  const Samples out = candidate.convert(click, from, to);
  std::size_t peak = 0;
  for (std::size_t n = 0; n < out.size() / kChannels; ++n) {
    if (std::fabs(out[n * kChannels]) > std::fabs(out[peak * kChannels])) {
      peak = n;
    }
  }
  return (static_cast<double>(peak) / to - 0.5) * 1000;
}

double cpu_seconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  const std::vector<Candidate> candidates = {
      {"miniaudio linear (today)", convert_linear},
      {"libsoxr 0.1.3, VHQ (28-bit)", soxr_at(SOXR_VHQ)},
      {"libsoxr 0.1.3, 24-bit", soxr_at(SOXR_24_BITQ)},
      {"libsoxr 0.1.3, HQ (20-bit)", soxr_at(SOXR_HQ)},
      {"libsamplerate 0.2, sinc best", convert_libsamplerate},
      {"speexdsp 1.2, quality 10", convert_speex},
  };
  const std::vector<std::pair<double, double>> conversions = {
      {44100, 48000}, {48000, 44100}, {96000, 44100}, {96000, 48000}, {192000, 48000}};
  const double tone_hz[] = {1000, 5000, 10000, 15000, 19000};

  std::printf(
      "| conversion | converter | SINAD at 1, 5, 10, 15, 19 kHz (dB) | worst level vs 1 kHz | "
      "hi-res: 1 kHz under 30 kHz | delay |\n|---|---|---|---|---|---|\n");
  for (const auto& [from, to] : conversions) {
    for (const Candidate& candidate : candidates) {
      std::string sinads;
      double reference = 0;
      double worst_level = 0;
      for (const double hz : tone_hz) {
        const Fit found = fit(candidate.convert(tones(from, 3, {{hz, 0.5}}), from, to), hz, to);
        if (hz == tone_hz[0]) {
          reference = found.amplitude;
        }
        const double level = 20 * std::log10(found.amplitude / reference);
        worst_level = std::fabs(level) > std::fabs(worst_level) ? level : worst_level;
        char text[16];
        std::snprintf(text, sizeof text, "%s%.1f", sinads.empty() ? "" : ", ", found.sinad_db);
        sinads += text;
      }
      std::string hires = "";
      if (from > 2 * 30000) {
        char text[16];
        const Samples mixed = tones(from, 3, {{1000, 0.1}, {30000, 0.5}});
        std::snprintf(text, sizeof text, "%.1f dB",
                      fit(candidate.convert(mixed, from, to), 1000, to).sinad_db);
        hires = text;
      }
      std::printf("| %g → %g kHz | %s | %s | %+.2f dB | %s | %.2f ms |\n", from / 1000, to / 1000,
                  candidate.name, sinads.c_str(), worst_level, hires.c_str(),
                  delay_ms(candidate, from, to));
      std::fflush(stdout);
    }
  }

  // Cost, on noise that keeps every converter busy; the converters in turn.
  std::mt19937 random(997);
  std::normal_distribution<float> noise(0.0F, 0.1F);
  const double from = 44100;
  const double to = 48000;
  Samples music(static_cast<std::size_t>(from * 10) * kChannels);
  for (float& sample : music) {
    sample = noise(random);
  }
  std::vector<std::vector<double>> costs(candidates.size());
  for (int round = 0; round < repeats; ++round) {
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const std::size_t which = round % 2 == 0 ? k : candidates.size() - 1 - k;
      const double start = cpu_seconds();
      const Samples out = candidates[which].convert(music, from, to);
      costs[which].push_back((cpu_seconds() - start) * 1e6 /
                             (static_cast<double>(out.size() / kChannels) / to));
    }
  }
  std::printf(
      "\nCPU per second of stereo output, 44.1 -> 48 kHz, %d runs each in ABBA order:\n\n"
      "| converter | median | fastest to slowest |\n|---|---|---|\n",
      repeats);
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    std::vector<double>& c = costs[k];
    std::sort(c.begin(), c.end());
    std::printf("| %s | %.0f µs | %.0f to %.0f µs |\n", candidates[k].name, c[c.size() / 2],
                c.front(), c.back());
  }
}

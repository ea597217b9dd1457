#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "output/output_state.hpp"
#include "output/sample_format.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// Returns a std::string so that the expected texts can join it to literals with +. Taking
// miniaudio's own wording keeps those texts right if the library rephrases a result.
std::string described(ma_result result) {
  return ma_result_description(result);
}

// An ofstream does not create missing folders, so they are made first. The stream is a temporary,
// closed at the end of its statement, so the text is on disk before the caller reads it.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

// What the panel says for the ways a device fails to open, as the backends
// report them: on Linux PulseAudio (or PipeWire's server for it), then ALSA,
// then JACK; on Windows WASAPI, DirectSound, then WinMM.
TEST(NoSoundText, SaysWhyInPlainWords) {
  // The last member changes the wording: with true PulseAudio gives "no sound server", while with
  // false it gives "the sound server refused to play" and the reason.
  const BackendFailure no_server{ma_backend_pulseaudio, MA_FAILED_TO_INIT_BACKEND, true};
  const BackendFailure card_failed{ma_backend_alsa, MA_FAILED_TO_OPEN_BACKEND_DEVICE, false};
  const BackendFailure no_alsa_library{ma_backend_alsa, MA_NO_BACKEND, true};
  const BackendFailure no_jack{ma_backend_jack, MA_NO_BACKEND, true};
  struct Case {
    const char* name;
    std::vector<BackendFailure> failures;
    // "none" stands for no card at all, "" for no known holder; other text is named as the program
    // using the card.
    std::string card_holder;
    std::string expected;
  } const cases[] = {
      {"no server, no card",
       {no_server, card_failed, no_jack},
       "none",
       "No sound: no sound server and no sound card. Trying again…"},
      {"no server, card held by another program",
       {no_server, card_failed, no_jack},
       "aplay",
       "No sound: no sound server and the sound card is in use by aplay. Trying again…"},
      {"no server, card failed for another reason",
       {no_server, card_failed},
       "",
       "No sound: no sound server and the sound card would not open (" +
           described(MA_FAILED_TO_OPEN_BACKEND_DEVICE) + "). Trying again…"},
      {"no server and no ALSA library",
       {no_server, no_alsa_library, no_jack},
       "none",
       "No sound: no sound server. Trying again…"},
      {"the server refused the stream",
       {{ma_backend_pulseaudio, MA_FORMAT_NOT_SUPPORTED, false}, card_failed},
       "none",
       "No sound: the sound server refused to play (" + described(MA_FORMAT_NOT_SUPPORTED) +
           ") and no sound card. Trying again…"},
      {"Windows: the first backend's reason only",
       {{ma_backend_wasapi, MA_DOES_NOT_EXIST, false},
        {ma_backend_dsound, MA_NO_DEVICE, false},
        {ma_backend_winmm, MA_NO_DEVICE, false}},
       "",
       "No sound: no playback device (" + described(MA_DOES_NOT_EXIST) + "). Trying again…"},
      {"Windows: a failure the library cannot name",
       {{ma_backend_wasapi, MA_ERROR, false}},
       "",
       "No sound: no playback device. Trying again…"},
      {"nothing that tells",
       {no_jack},
       "",
       "No sound: no sound device (" + described(MA_NO_BACKEND) + "). Trying again…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(no_sound_text(c.failures, c.card_holder), c.expected) << c.name;
  }
}

// The holder of a card's playback as the kernel lists it under /proc/asound,
// in a made-up process file system.
TEST(SoundCardHolder, ReadsTheKernelsListOfCards) {
  const std::string closed = "closed\n";
  // The owner_pid leads to the name: 4242 here is looked up in 4242/comm, which holds "aplay" in
  // one case and is absent in another, giving "process 4242".
  const std::string running = "state: RUNNING\nowner_pid   : 4242\ntrigger_time: 1.0\n";
  struct Case {
    const char* name;
    // Paths are relative to the made-up root. In ALSA's names a final p marks playback and c
    // capture, so the running pcm0c yields no holder.
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
  } const cases[] = {
      {"no sound support in the kernel", {{"self/comm", "x\n"}}, "none"},
      {"no card", {{"self/comm", "x\n"}, {"asound/cards", "--- no soundcards ---\n"}}, "none"},
      {"a card nobody plays on",
       {{"asound/card0/pcm0p/sub0/status", closed}, {"asound/card0/pcm0c/sub0/status", running}},
       ""},
      {"a card another program plays on",
       {{"asound/card0/pcm0p/sub0/status", closed},
        {"asound/card1/pcm3p/sub0/status", closed},
        {"asound/card1/pcm3p/sub1/status", running},
        {"4242/comm", "aplay\n"}},
       "aplay"},
      {"a holder that has just gone",
       {{"asound/card0/pcm0p/sub0/status", running}},
       "process 4242"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since a 4242/comm left from the aplay case would change the
    // result of the one after it.
    TempFolder proc;
    for (const auto& [name, text] : c.files) {
      write_file(proc.path / name, text);
    }
    EXPECT_EQ(sound_card_holder(proc.path), c.expected) << c.name;
  }
  // A root that does not exist gives "", unlike one that exists without asound, which gives
  // "none".
  EXPECT_EQ(sound_card_holder(fs::path("/nonexistent/proc")), "") << "no process file system";
}

// What a card that takes 16 bits is given: each sample rounded to the
// nearest step, a tie up, and held within the format; the same whether it
// is converted among others, eight at a time, or alone.
TEST(RoundToS16, RoundsToTheNearestStepAndHoldsTheFormat) {
  constexpr float kStep = 1.0F / 32768;
  const struct {
    float sample;
    std::int16_t expected;
  } cases[] = {
      {0.0F, 0},
      {0.4F * kStep, 0},
      {0.6F * kStep, 1},
      {-0.6F * kStep, -1},
      {0.5F * kStep, 1},  // a tie goes up
      {-0.5F * kStep, 0},
      {1.5F * kStep, 2},
      {-2.5F * kStep, -2},
      {-2.6F * kStep, -3},
      {1000.0F * kStep, 1000},
      {1.0F, 32767},  // full scale is one step beyond the highest
      {-1.0F, -32768},
      {8.0F, 32767},  // ten loud songs at once
      {-8.0F, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {std::numeric_limits<float>::quiet_NaN(), -32768},
  };
  constexpr std::size_t kCases = std::size(cases);
  std::vector<float> samples;
  for (int copy = 0; copy < 3; ++copy) {
    for (const auto& c : cases) {
      samples.push_back(c.sample);
    }
  }
  std::vector<std::int16_t> among_others(samples.size(), 12345);
  round_to_s16(samples.data(), among_others.data(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t alone = 12345;
    round_to_s16(&samples[i], &alone, 1);
    EXPECT_EQ(among_others[i], cases[i % kCases].expected) << "sample " << i << ": " << samples[i];
    EXPECT_EQ(alone, cases[i % kCases].expected) << "alone: " << samples[i];
  }
}


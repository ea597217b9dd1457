#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "output/output_state.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

std::string described(ma_result result) {
  return ma_result_description(result);
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

// What the panel says for the ways a device fails to open, as the backends
// report them: on Linux PulseAudio (or PipeWire's server for it), then ALSA,
// then JACK; on Windows WASAPI, DirectSound, then WinMM.
TEST(NoSoundText, SaysWhyInPlainWords) {
  const BackendFailure no_server{ma_backend_pulseaudio, MA_FAILED_TO_INIT_BACKEND, true};
  const BackendFailure card_failed{ma_backend_alsa, MA_FAILED_TO_OPEN_BACKEND_DEVICE, false};
  const BackendFailure no_alsa_library{ma_backend_alsa, MA_NO_BACKEND, true};
  const BackendFailure no_jack{ma_backend_jack, MA_NO_BACKEND, true};
  struct Case {
    const char* name;
    std::vector<BackendFailure> failures;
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
  const std::string running = "state: RUNNING\nowner_pid   : 4242\ntrigger_time: 1.0\n";
  struct Case {
    const char* name;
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
    TempFolder proc;
    for (const auto& [name, text] : c.files) {
      write_file(proc.path / name, text);
    }
    EXPECT_EQ(sound_card_holder(proc.path), c.expected) << c.name;
  }
  EXPECT_EQ(sound_card_holder(fs::path("/nonexistent/proc")), "") << "no process file system";
}

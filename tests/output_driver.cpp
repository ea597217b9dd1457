// Drives the sound output as the player does, without the panel, for
// tests/e2e/test_outputs.py: the songs of ./songs/ loaded, the output opened
// and kept open by its keeper, and the panel's actions and volume steps read
// from standard input, one a line:
//   select N | play | stop | reset | volume PERCENT | status | quit
// Each line is answered on standard output with one line: "ok", or for
// status the output's status line after "status:".

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/player_state.hpp"
#include "library/song_library.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"

int main() {
  PlayerState state;
  const auto owned_output = make_sound_output();
  SoundOutput& output = *owned_output;

  std::vector<BackendFailure> failures = open_sound_output(output);
  if (init_player_engine(state.engine, sound_output_channels(output),
                         sound_output_sample_rate(output)) != MA_SUCCESS) {
    std::cerr << "output_driver: the engine did not start\n";
    return 1;
  }
  for (BackendFailure& failure : start_sound_output(output, state.engine)) {
    failures.push_back(std::move(failure));
  }
  report_output_failures(output, failures);
  if (load_song_library(state)) {
    std::cerr << "output_driver: no songs/ folder here\n";
    return 1;
  }
  set_output_sounds(output, playable_sounds(state));
  auto mix_changed = [&output](const ma_sound* stopped) {
    sound_output_mix_changed(output, stopped);
  };
  const auto on_play = make_on_play(state, mix_changed);
  const auto on_stop = make_on_stop(state, mix_changed);
  const auto on_reset = make_on_reset(state, mix_changed);
  // As the panel's first frame does.
  apply_output_volume(output, state.engine, state.volume);

  std::jthread output_keeper([&output, &state](std::stop_token stop) {
    run_sound_output(output, state.engine, stop, [] {});
  });

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") {
      break;
    }
    if (command == "select") {
      words >> state.selected_song;
    } else if (command == "play") {
      on_play();
    } else if (command == "stop") {
      on_stop();
    } else if (command == "reset") {
      on_reset();
    } else if (command == "volume") {
      words >> state.volume;
      apply_output_volume(output, state.engine, state.volume);
    } else if (command == "status") {
      std::cout << "status:" << sound_output_status(output) << std::endl;
      continue;
    } else {
      std::cout << "unknown command: " << command << std::endl;
      continue;
    }
    std::cout << "ok" << std::endl;
  }

  output_keeper.request_stop();
  output_keeper.join();
  set_output_sounds(output, {});
  release_song_library(state);
  close_sound_output(output);
  uninit_player_engine(state.engine);
  return 0;
}

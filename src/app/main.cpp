#include <iostream>
#include <thread>

#include <ftxui/component/component.hpp>
#include <ftxui/component/screen_interactive.hpp>

#include "app/player_state.hpp"
#include "library/song_library.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"
#include "ui/control_panel.hpp"

using namespace ftxui;

namespace {

// Sounds before the device, while it still mixes (each sound detaches itself
// from the engine's mixer), then the device, then the engine it read from.
void release_audio(PlayerState& state, SoundOutput& output) {
  // The output no longer looks at the sounds it brings back.
  set_output_sounds(output, {});
  release_song_library(state);
  close_sound_output(output);
  uninit_player_engine(state.engine);
}

}  // namespace

int main() {
  auto screen = ScreenInteractive::TerminalOutput();

  PlayerState state;
  const auto owned_output = make_sound_output();
  SoundOutput& output = *owned_output;

  MenuOption song_menu_option = make_song_menu_option(screen);
  Component volume_slider = make_volume_slider(state.volume);
  Component song_menu = make_song_menu(state.song_lines, state.selected_song, song_menu_option);

  const int saved_standard_error = quiet_standard_error();

  // The engine mixes in the first device's own format; with no device at
  // all, in a common one that later devices are opened in.
  std::vector<BackendFailure> output_failures = open_sound_output(output);
  if (const ma_result result = init_player_engine(state.engine, sound_output_channels(output),
                                                  sound_output_sample_rate(output));
      result != MA_SUCCESS) {
    close_sound_output(output);
    restore_standard_error(saved_standard_error);
    return result;
  }
  for (BackendFailure& failure : start_sound_output(output, state.engine)) {
    output_failures.push_back(std::move(failure));
  }
  report_output_failures(output, output_failures);

  if (const std::error_code error = load_song_library(state)) {
    release_audio(state, output);
    restore_standard_error(saved_standard_error);
    std::cerr << "songdeck: cannot read the song folder \"" << kSongFolder
              << "\": " << error.message()
              << ". Run songdeck in a folder that holds a songs/ folder.\n";
    return 1;
  }

  set_output_sounds(output, playable_sounds(state));
  auto mix_changed = [&output](const ma_sound* stopped) {
    sound_output_mix_changed(output, stopped);
  };

  Component play_button = make_transport_button("Play", make_on_play(state, mix_changed));
  Component stop_button = make_transport_button("Stop", make_on_stop(state, mix_changed));
  Component reset_button = make_transport_button("Reset", make_on_reset(state, mix_changed));
  Component control_panel =
      make_control_panel(song_menu, volume_slider, play_button, stop_button, reset_button);
  Component main_view =
      Renderer(control_panel, make_render_frame(
                                  control_panel, state.engine, state.volume,
                                  [&output] { return sound_output_status(output); },
                                  [&output, &state](float volume) {
                                    return apply_output_volume(output, state.engine, volume);
                                  }));

  // Opens the device again whenever it goes away, beside the screen's loop.
  std::jthread output_keeper([&output, &state, &screen](std::stop_token stop) {
    run_sound_output(output, state.engine, stop, [&screen] { screen.PostEvent(Event::Custom); });
  });

  screen.Loop(main_view);

  output_keeper.request_stop();
  output_keeper.join();
  release_audio(state, output);
  restore_standard_error(saved_standard_error);
  // The components and the screen go in reverse order of creation on return.
  return 0;
}

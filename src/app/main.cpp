#include <iostream>

#include <ftxui/component/component.hpp>
#include <ftxui/component/screen_interactive.hpp>

#include "app/player_state.hpp"
#include "library/song_library.hpp"
#include "playback/playback.hpp"
#include "ui/control_panel.hpp"

using namespace ftxui;

namespace {

// Sounds before the engine: each sound detaches itself from the engine's
// mixer while the device still runs.
void release_audio(PlayerState& state) {
  release_song_library(state);
  // miniaudio's uninit does not wake a PulseAudio device thread that waits
  // on a sound server which has gone away, and would wait for it for ever;
  // stopping the device first wakes it.
  ma_engine_stop(&state.engine);
  ma_engine_uninit(&state.engine);
}

}  // namespace

int main() {
  auto screen = ScreenInteractive::TerminalOutput();

  PlayerState state;

  MenuOption song_menu_option = make_song_menu_option(screen);
  Component volume_slider = make_volume_slider(state.volume);
  Component song_menu = make_song_menu(state.song_lines, state.selected_song, song_menu_option);

  const ma_engine_config engine_config = make_engine_config();
  if (const ma_result result = ma_engine_init(&engine_config, &state.engine);
      result != MA_SUCCESS) {
    return result;
  }

  if (const std::error_code error = load_song_library(state)) {
    std::cerr << "songdeck: cannot read the song folder \"" << kSongFolder
              << "\": " << error.message()
              << ". Run songdeck in a folder that holds a songs/ folder.\n";
    release_audio(state);
    return 1;
  }

  Component play_button = make_transport_button("Play", make_on_play(state));
  Component stop_button = make_transport_button("Stop", make_on_stop(state));
  Component reset_button = make_transport_button("Reset", make_on_reset(state));
  Component control_panel =
      make_control_panel(song_menu, volume_slider, play_button, stop_button, reset_button);
  Component main_view =
      Renderer(control_panel, make_render_frame(control_panel, state.engine, state.volume));

  screen.Loop(main_view);

  release_audio(state);
  // The components and the screen go in reverse order of creation on return.
  return 0;
}

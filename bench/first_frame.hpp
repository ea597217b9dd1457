/*
 * Wires a player's songs, volume and engine into interface components, then renders them to a
 * string in memory, so a benchmark can time the whole path without writing to the terminal.
 */
#pragma once

// The panel as main builds it, drawn once: what start-up ends with in the
// benchmarks.

#include <string>

#include <ftxui/component/component.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/player_state.hpp"
#include "playback/playback.hpp"
#include "ui/control_panel.hpp"

// The panel main builds, around `player`, drawn once at `width` columns.
struct Panel {
  ftxui::Component control_panel;
  ftxui::Component main_view;
};

inline Panel build_panel(PlayerState& player) {
  ftxui::MenuOption option;
  Panel panel;
  ftxui::Component slider = make_volume_slider(player.volume);
  ftxui::Component menu = make_song_menu(player.song_lines, player.selected_song, option);
  panel.control_panel =
      make_control_panel(menu, slider, make_transport_button("Play", make_on_play(player)),
                         make_transport_button("Stop", make_on_stop(player)),
                         make_transport_button("Reset", make_on_reset(player)));
  // The control panel is passed twice: as the child that receives the events, and to the function
  // that lays out the frame around it.
  panel.main_view = ftxui::Renderer(
      panel.control_panel, make_render_frame(panel.control_panel, player.engine, player.volume,
                                             [] { return std::string(); }));
  return panel;
}

inline std::string draw(const Panel& panel, int width) {
  ftxui::Element frame = panel.main_view->Render();
  // The width is the caller's, 80 or 200 columns in the benchmarks, while the height is taken from
  // the frame, which therefore has to be built first.
  ftxui::Screen screen =
      ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fit(frame));
  ftxui::Render(screen, frame);
  return screen.ToString();
}

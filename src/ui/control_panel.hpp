#pragma once

#include <functional>
#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/component_options.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <ftxui/dom/elements.hpp>

#include <miniaudio.h>

// The song menu's options: the defaults, with Enter ending the screen's loop.
ftxui::MenuOption make_song_menu_option(ftxui::ScreenInteractive& screen);

// The menu of songs, one line each; it writes the selected line into `selected_song`.
// Tab and Shift+Tab move the focus to the next and previous control of the
// panel, as they do on the other controls, instead of changing the selection.
ftxui::Component make_song_menu(const std::vector<std::string>& song_lines,
                                int& selected_song,
                                ftxui::MenuOption option);

// The "Volume:" slider over `volume`, 0 to 100 in steps of 1.
ftxui::Component make_volume_slider(float& volume);

// A boxed button that calls `action` when pressed.
ftxui::Component make_transport_button(const std::string& label, std::function<void()> action);

// The five controls stacked in focus order: menu, slider, Play, Stop, Reset.
ftxui::Component make_control_panel(ftxui::Component song_menu,
                                    ftxui::Component volume_slider,
                                    ftxui::Component play_button,
                                    ftxui::Component stop_button,
                                    ftxui::Component reset_button);

// Draws the panel in a rounded border with the status line under it, and
// hands the slider's volume to the engine on every frame, through
// `volume_step` where given (the sound output's), else as the engine's
// master volume. The status line says when nothing can be heard, what
// `sound_status` returns, and else whether the volume was applied.
std::function<ftxui::Element()> make_render_frame(const ftxui::Component& control_panel,
                                                  ma_engine& engine,
                                                  const float& volume,
                                                  std::function<std::string()> sound_status,
                                                  std::function<ma_result(float)> volume_step = {});

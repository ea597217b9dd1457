// The floor under songdeck's waiting panel: a bare FTXUI 5.0 program with
// the panel's seven components (a menu of three songs, the "Volume:" slider,
// three boxed buttons, the vertical container and the renderer that draws
// them in a border over a status line) and nothing else: no engine, no
// sound output, no thread of its own. What it costs idle in a terminal is
// what FTXUI's own threads cost; bench/waiting_bench.py runs it beside
// songdeck and cmus. Enter on the menu or Ctrl+C ends it.

#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <ftxui/dom/elements.hpp>

using namespace ftxui;

int main() {
  auto screen = ScreenInteractive::TerminalOutput();
  const std::vector<std::string> songs = {"songs/a.wav", "songs/b.flac", "songs/c.mp3"};
  int selected = 0;
  float volume = 50.0F;
  MenuOption menu_option;
  menu_option.on_enter = screen.ExitLoopClosure();
  Component menu = Menu(&songs, &selected, menu_option);
  Component slider = Slider("Volume:", &volume, 0.0F, 100.0F, 1.0F);
  Component play = Button("Play", [] {}, ButtonOption::Simple());
  Component stop = Button("Stop", [] {}, ButtonOption::Simple());
  Component reset = Button("Reset", [] {}, ButtonOption::Simple());
  Component panel = Container::Vertical({menu, slider, play, stop, reset});
  Component view = Renderer(panel, [&panel] {
    return vbox({panel->Render() | flex, text("")}) | border;
  });
  screen.Loop(view);
  return 0;
}

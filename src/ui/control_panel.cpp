#include "ui/control_panel.hpp"

#include <utility>

#include "playback/master_volume.hpp"

using namespace ftxui;

namespace {

// Gives the focus to the next (step 1) or previous (step -1) focusable
// sibling of `control`, wrapping around, as the panel's container does for
// Tab on every other control.
void focus_sibling(ComponentBase& control, int step) {
  ComponentBase* panel = control.Parent();
  if (panel == nullptr) {
    return;
  }
  const int count = static_cast<int>(panel->ChildCount());
  int index = 0;
  while (index < count && panel->ChildAt(index).get() != &control) {
    ++index;
  }
  for (int offset = 1; offset < count; ++offset) {
    Component sibling = panel->ChildAt((index + step * offset + count * offset) % count);
    if (sibling->Focusable()) {
      panel->SetActiveChild(sibling);
      return;
    }
  }
}

}  // namespace

MenuOption make_song_menu_option(ScreenInteractive& screen) {
  MenuOption option;
  option.on_enter = screen.ExitLoopClosure();
  return option;
}

Component make_song_menu(const std::vector<std::string>& song_lines,
                         int& selected_song,
                         MenuOption option) {
  Component menu = Menu(&song_lines, &selected_song, std::move(option));
  // FTXUI's menu cycles its selection on Tab, which would trap the focus in
  // the menu; the menu is this component's only child, so its parent is the
  // panel.
  ComponentBase* menu_base = menu.get();
  return CatchEvent(menu, [menu_base](const Event& event) {
    if (event != Event::Tab && event != Event::TabReverse) {
      return false;
    }
    focus_sibling(*menu_base->Parent(), event == Event::Tab ? 1 : -1);
    return true;
  });
}

Component make_volume_slider(float& volume) {
  Component slider = Slider("Volume:", &volume, 0.0F, 100.0F, 1.0F);
  // FTXUI paints its slider bright white while it has the focus or the
  // mouse, which vanishes on a light background, and dark grey otherwise,
  // which hardly shows on a dark one. Its colour cannot be overridden from
  // outside (the innermost colour wins), so an empty element layered over
  // the row repaints it in the terminal's own foreground colour, readable on
  // the terminal's own background whatever the theme. Bold marks the focus,
  // dim the rest.
  return slider | Renderer([slider = slider.get()](Element drawn) {
           Element row = dbox({std::move(drawn), emptyElement() | color(Color::Default)});
           return std::move(row) | (slider->Focused() ? bold : dim);
         });
}

Component make_transport_button(const std::string& label, std::function<void()> action) {
  return Button(label, std::move(action), ButtonOption::Simple());
}

Component make_control_panel(Component song_menu,
                             Component volume_slider,
                             Component play_button,
                             Component stop_button,
                             Component reset_button) {
  return Container::Vertical({
      std::move(song_menu),
      std::move(volume_slider),
      std::move(play_button),
      std::move(stop_button),
      std::move(reset_button),
  });
}

std::function<Element()> make_render_frame(const Component& control_panel,
                                           ma_engine& engine,
                                           const float& volume,
                                           std::function<std::string()> sound_status,
                                           std::function<ma_result(float)> volume_step) {
  return [&control_panel, &engine, &volume, sound_status = std::move(sound_status),
          volume_step = std::move(volume_step)] {
    Element controls = control_panel->Render() | flex;
    const ma_result result =
        volume_step ? volume_step(volume) : apply_master_volume(engine, volume);
    std::string status = sound_status();
    if (status.empty()) {
      status = volume_status_text(result);
    }
    return vbox({
               std::move(controls),
               text(std::move(status)),
           }) |
           border;
  };
}

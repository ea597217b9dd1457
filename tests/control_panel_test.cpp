/*
 * Builds the whole control panel over an engine without a device and tests it from the outside, as
 * a terminal would use it. A test sends key or mouse events to the outermost component, draws a
 * frame into an in-memory screen, and then reads the screen's cells, the focus, the action
 * counters or the engine's volume. Drawing is more than a check: rendering a frame hands the
 * slider's volume to the engine and gives the controls the positions that mouse events are matched
 * against. So a test draws once before it sends a click, and again after a change whose effect it
 * wants to see.
 */
#include "ui/control_panel.hpp"

#include <gtest/gtest.h>

#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>

#include <functional>
#include <string>
#include <vector>

#include "library/song_library.hpp"
#include "test_support.hpp"

using namespace ftxui;

namespace {

// The panel built as main builds it, with actions that count their calls.
struct PanelUnderTest {
  explicit PanelUnderTest(std::vector<std::string> names) {
    for (const std::string& name : names) {
      // The folder is put before the name and the whole path goes through song_line, so the rows
      // read "songs/..." and hold what the program would show, not the raw file name.
      song_lines.push_back(song_line(std::string(kSongFolder) + name));
    }
    init_silent_engine(engine);
    MenuOption option;
    option.on_enter = [this] { ++enters; };
    volume_slider = make_volume_slider(volume);
    song_menu = make_song_menu(song_lines, selected_song, option);
    play_button = make_transport_button("Play", [this] { ++plays; });
    stop_button = make_transport_button("Stop", [this] { ++stops; });
    reset_button = make_transport_button("Reset", [this] { ++resets; });
    control_panel =
        make_control_panel(song_menu, volume_slider, play_button, stop_button, reset_button);
    // The render function keeps references to control_panel, engine and volume, so they have to be
    // members that live as long as main_view. No volume_step is passed, so each frame sets the
    // engine's master volume.
    main_view = Renderer(control_panel, make_render_frame(control_panel, engine, volume,
                                                          [this] { return sound_status; }));
  }
  ~PanelUnderTest() { uninit_player_engine(engine); }
  // The components and actions point at this object's own members (song_lines, selected_song,
  // volume, the counters), so a copy would still read and change the original.
  PanelUnderTest(const PanelUnderTest&) = delete;
  PanelUnderTest& operator=(const PanelUnderTest&) = delete;

  // Draws one frame as the terminal-output screen does: full width, as tall
  // as the panel needs.
  Screen draw(int width = 40) {
    Element frame = main_view->Render();
    Screen screen = Screen::Create(Dimension::Fixed(width), Dimension::Fit(frame));
    Render(screen, frame);
    return screen;
  }

  // A control has the focus when it is the panel's active child and the panel itself is focused.
  // Active alone is not enough, since it only says which child the panel would pass keys to.
  std::string focused() const {
    const std::pair<const char*, const Component*> controls[] = {{"menu", &song_menu},
                                                                 {"slider", &volume_slider},
                                                                 {"Play", &play_button},
                                                                 {"Stop", &stop_button},
                                                                 {"Reset", &reset_button}};
    for (const auto& [name, control] : controls) {
      if ((*control)->Active() && control_panel->Focused()) {
        return name;
      }
    }
    return "none";
  }

  std::vector<std::string> song_lines;
  int selected_song = 0;
  float volume = 50.0F;
  std::string sound_status;
  ma_engine engine;
  int enters = 0, plays = 0, stops = 0, resets = 0;
  Component volume_slider, song_menu, play_button, stop_button, reset_button, control_panel,
      main_view;
};

// Joins the cells of one row into UTF-8 text. Its size is in bytes, not columns: a border glyph is
// one cell but three bytes.
std::string row(Screen& screen, int y) {
  std::string text;
  for (int x = 0; x < screen.dimx(); ++x) {
    text += screen.PixelAt(x, y).character;
  }
  return text;
}

std::string repeat(const std::string& glyph, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += glyph;
  }
  return text;
}

TEST(ControlPanel, FrameShape) {
  for (const int songs : {0, 3, 10}) {
    SCOPED_TRACE(songs);
    std::vector<std::string> names;
    for (int i = 0; i < songs; ++i) {
      names.push_back("song" + std::to_string(i) + ".mp3");
    }
    PanelUnderTest panel(names);
    Screen screen = panel.draw(30);
    // 13 rows are there without any song: two of border, one of slider, three buttons of three
    // rows each, and the status line. Three songs thus give 16 rows, and an empty menu takes none.
    const int height = songs + 13;
    ASSERT_EQ(screen.dimy(), height);

    EXPECT_EQ(row(screen, 0), "╭" + repeat("─", 28) + "╮");
    for (int i = 0; i < songs; ++i) {
      const std::string marker = i == 0 ? "> " : "  ";
      const std::string line = marker + "songs/song" + std::to_string(i) + ".mp3";
      EXPECT_EQ(row(screen, 1 + i),
                "│" + line + repeat(" ", 28 - static_cast<int>(line.size())) + "│");
      // Column 3 is the first letter of the song's line, after the border and the two-cell marker.
      // Only the selected line is bold.
      EXPECT_EQ(screen.PixelAt(3, 1 + i).bold, i == 0);
      EXPECT_FALSE(screen.PixelAt(3, 1 + i).dim);
    }
    // rfind with position 0 can match only at the start, so this tests a prefix; the gauge after
    // the bracket is left open.
    EXPECT_EQ(row(screen, songs + 1).rfind("│Volume:[", 0), 0U);
    // With three songs the boxes start at rows 5, 8 and 11, which leaves row 14 for the status
    // line and row 15 for the border.
    int top = songs + 2;
    for (const std::string label : {"Play", "Stop", "Reset"}) {
      EXPECT_EQ(row(screen, top), "│┌" + repeat("─", 26) + "┐│");
      EXPECT_EQ(row(screen, top + 1),
                "││" + label + repeat(" ", 26 - static_cast<int>(label.size())) + "││");
      EXPECT_EQ(row(screen, top + 2), "│└" + repeat("─", 26) + "┘│");
      top += 3;
    }
    EXPECT_EQ(row(screen, height - 2), "│" + repeat(" ", 28) + "│");
    EXPECT_EQ(row(screen, height - 1), "╰" + repeat("─", 28) + "╯");
  }
}

// The line under the controls says when nothing can be heard, in place of
// the volume's line, and is empty again once the sound is back; the panel
// keeps its height throughout.
TEST(ControlPanel, StatusLineSaysWhenNothingCanBeHeard) {
  PanelUnderTest panel({"a.wav"});
  const std::string no_sound = "No sound: no sound server. Trying again…";
  for (const std::string& status : {no_sound, std::string()}) {
    panel.sound_status = status;
    Screen screen = panel.draw(60);
    ASSERT_EQ(screen.dimy(), 1 + 13);
    // The padding is counted with string_width because the ellipsis takes three bytes but one
    // column; size() would make the expected row two spaces short.
    EXPECT_EQ(row(screen, 12),
              "│" + status + repeat(" ", 58 - static_cast<int>(ftxui::string_width(status))) + "│");
  }
}

TEST(ControlPanel, FocusMovesThroughTheControlsInOrder) {
  struct Case {
    const char* name;
    std::vector<Event> keys;
    std::vector<std::string> focus_after_each;
    int selected_after;
  };
  const Case cases[] = {
      {"Tab round",
       {Event::Tab, Event::Tab, Event::Tab, Event::Tab, Event::Tab},
       {"slider", "Play", "Stop", "Reset", "menu"},
       0},
      {"Shift+Tab round",
       {Event::TabReverse, Event::TabReverse, Event::TabReverse, Event::TabReverse,
        Event::TabReverse},
       {"Reset", "Stop", "Play", "slider", "menu"},
       0},
      {"arrows down past the last line and back",
       {Event::ArrowDown, Event::ArrowDown, Event::ArrowDown, Event::ArrowDown, Event::ArrowDown,
        Event::ArrowDown, Event::ArrowUp, Event::ArrowUp, Event::ArrowUp, Event::ArrowUp},
       {"menu", "menu", "slider", "Play", "Stop", "Reset", "Stop", "Play", "slider", "menu"},
       2},
      // The letters FTXUI takes for the arrows, and Home and End on the menu.
      {"j and k as Down and Up, End and Home",
       {Event::Character('j'), Event::End, Event::Home, Event::End, Event::Character('j'),
        Event::Character('k'), Event::Character('k')},
       {"menu", "menu", "menu", "menu", "slider", "menu", "menu"},
       1},
      // Tab leaves the menu with the chosen song still selected.
      {"select, then Tab to Play",
       {Event::ArrowDown, Event::Tab, Event::Tab},
       {"menu", "slider", "Play"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh panel for each case starts with the menu focused and the first song selected, so no
    // case depends on the one before.
    PanelUnderTest panel({"a.mp3", "b.mp3", "c.mp3"});
    panel.draw();
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      panel.main_view->OnEvent(c.keys[i]);
      panel.draw();
      EXPECT_EQ(panel.focused(), c.focus_after_each[i]) << "after key " << i;
    }
    EXPECT_EQ(panel.selected_song, c.selected_after);
    // Moving the focus or the selection must not set off any action.
    EXPECT_EQ(panel.enters + panel.plays + panel.stops + panel.resets, 0);
  }
}

// With no songs the menu is still the active child, so Enter reaches its on_enter. Tab works too,
// because focus_sibling starts from the menu's place and looks only at the others: (0 + 1 + 5) % 5
// is 1, the slider.
TEST(ControlPanel, EmptyMenuStillHoldsEnterAndLetsTheFocusPass) {
  PanelUnderTest panel({});
  panel.draw();
  panel.main_view->OnEvent(Event::Return);
  EXPECT_EQ(panel.enters, 1);
  panel.main_view->OnEvent(Event::Tab);
  EXPECT_EQ(panel.focused(), "slider");
}

TEST(ControlPanel, EachPressReachesItsActionOnce) {
  PanelUnderTest panel({"a.mp3", "b.mp3"});
  panel.draw();
  panel.main_view->OnEvent(Event::Tab);
  panel.main_view->OnEvent(Event::Tab);
  panel.main_view->OnEvent(Event::Return);
  // The four counters are compared together, so a press that also reached a wrong action fails
  // here as well.
  EXPECT_EQ(std::vector<int>({panel.enters, panel.plays, panel.stops, panel.resets}),
            std::vector<int>({0, 1, 0, 0}));
  panel.main_view->OnEvent(Event::Tab);
  panel.main_view->OnEvent(Event::Tab);
  panel.main_view->OnEvent(Event::Return);
  EXPECT_EQ(std::vector<int>({panel.enters, panel.plays, panel.stops, panel.resets}),
            std::vector<int>({0, 1, 0, 1}));

  // A left click on "Stop": its label is on row 8 with two songs.
  Screen screen = panel.draw();
  // Row 0 is the border, 1 and 2 are the songs, 3 is the slider, 4 to 6 are Play and 7 to 9 are
  // Stop. The check stops the test if the layout moves, before the click lands on something else.
  ASSERT_NE(row(screen, 8).find("Stop"), std::string::npos);
  Mouse click;
  click.button = Mouse::Left;
  click.x = 5;
  click.y = 8;
  click.motion = Mouse::Pressed;
  panel.main_view->OnEvent(Event::Mouse("", click));
  // The release is sent as well, so that press and release together must count as one call.
  click.motion = Mouse::Released;
  panel.main_view->OnEvent(Event::Mouse("", click));
  EXPECT_EQ(std::vector<int>({panel.enters, panel.plays, panel.stops, panel.resets}),
            std::vector<int>({0, 1, 1, 1}));
  EXPECT_EQ(panel.focused(), "Stop");

  // The focused button is drawn inverted, the others not.
  screen = panel.draw();
  // Column 2 is the first letter of a label, inside the panel's border and the button's own; row 5
  // is the label of Play.
  EXPECT_TRUE(screen.PixelAt(2, 8).inverted);
  EXPECT_FALSE(screen.PixelAt(2, 5).inverted);
}

TEST(ControlPanel, EveryFrameHandsTheSliderVolumeToTheEngine) {
  PanelUnderTest panel({"a.mp3"});
  // Starts from a volume other than the slider's, so the first frame has to change it.
  ASSERT_EQ(ma_engine_set_volume(&panel.engine, 0.9F), MA_SUCCESS);
  panel.draw();
  EXPECT_EQ(ma_engine_get_volume(&panel.engine), 0.5F);

  panel.main_view->OnEvent(Event::Tab);
  struct Step {
    Event key;
    int presses;
    float volume;
  };
  // The steps add up on one panel: 50 goes to 51, then 48, then stops at 0 although 60 presses
  // would pass it, then stops at 100, and one more press stays there.
  for (const Step& step : {Step{Event::ArrowRight, 1, 51.0F}, Step{Event::ArrowLeft, 3, 48.0F},
                           Step{Event::ArrowLeft, 60, 0.0F}, Step{Event::ArrowRight, 120, 100.0F},
                           Step{Event::ArrowRight, 1, 100.0F}}) {
    for (int i = 0; i < step.presses; ++i) {
      panel.main_view->OnEvent(step.key);
    }
    EXPECT_EQ(panel.volume, step.volume);
    panel.draw();
    EXPECT_EQ(ma_engine_get_volume(&panel.engine), step.volume / 100.0F);
  }
  // Written past the slider and between its steps: drawing alone must pass the value on, without
  // rounding it to a whole step.
  panel.volume = 37.5F;
  panel.draw();
  EXPECT_EQ(ma_engine_get_volume(&panel.engine), 0.375F);
}

// The slider row must show on any terminal background: every cell in the
// terminal's own colours, never a fixed one such as FTXUI's white or dark
// grey. The focused slider is bold and the others dim, so the focus still
// shows; a hover without the focus or a drag must change neither.
TEST(ControlPanel, SliderShowsOnAnyBackgroundInEveryState) {
  PanelUnderTest panel({"a.mp3"});
  constexpr int kSliderRow = 2;
  auto mouse_at_gauge = [&](Mouse::Button button, Mouse::Motion motion, int x) {
    Mouse mouse;
    mouse.button = button;
    mouse.motion = motion;
    mouse.x = x;
    mouse.y = kSliderRow;
    panel.main_view->OnEvent(Event::Mouse("", mouse));
  };
  struct State {
    const char* name;
    std::function<void()> enter;
    bool focused;
  };
  // The states follow one another on the same panel, so their order matters. The hover comes while
  // the menu still has the focus, and the drag and release come after Tab gave it to the slider.
  const State states[] = {
      {"menu focused", [] {}, false},
      {"hovered", [&] { mouse_at_gauge(Mouse::None, Mouse::Released, 20); }, false},
      {"focused", [&] { panel.main_view->OnEvent(Event::Tab); }, true},
      {"dragged", [&] { mouse_at_gauge(Mouse::Left, Mouse::Pressed, 30); }, true},
      {"released", [&] { mouse_at_gauge(Mouse::Left, Mouse::Released, 30); }, true},
      {"left for Play", [&] { panel.main_view->OnEvent(Event::Tab); }, false},
  };
  panel.draw();
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    state.enter();
    Screen screen = panel.draw();
    ASSERT_EQ(row(screen, kSliderRow).rfind("│Volume:[", 0), 0U);
    EXPECT_EQ(panel.focused() == "slider", state.focused);
    int filled = 0;
    for (int x = 1; x < screen.dimx() - 1; ++x) {
      SCOPED_TRACE(x);
      const Pixel& cell = screen.PixelAt(x, kSliderRow);
      EXPECT_EQ(cell.foreground_color, Color::Default);
      EXPECT_EQ(cell.background_color, Color::Default);
      EXPECT_FALSE(cell.inverted);
      // Columns 1 to 7 hold "Volume:". The label stays dim even when the focus makes it bold; the
      // rest of the row is dim only without the focus.
      const bool label = x <= 7;
      EXPECT_EQ(cell.bold, state.focused);
      EXPECT_EQ(cell.dim, label || !state.focused);
      filled += cell.character == "█" ? 1 : 0;
    }
    // Makes sure a gauge was really drawn, as the colour checks would pass on a blank row too.
    EXPECT_GT(filled, 0);
  }
}

// What a frame writes to the terminal once FTXUI's own style sequences
// ("ESC [ digits m") and line breaks are taken out. A frame is safe when
// this is printable UTF-8, with no control character left in it.
std::string text_without_styles(const std::string& output) {
  // Only a complete style sequence is dropped; any other escape stays in the result, so "ESC [ 2
  // J" is kept for the caller to find. A sequence cut off by the end of the output is kept as
  // well.
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output.compare(i, 2, "\x1b[") == 0) {
      std::size_t end = i + 2;
      while (end < output.size() && (std::isdigit(output[end]) != 0 || output[end] == ';')) {
        ++end;
      }
      if (end < output.size() && output[end] == 'm') {
        // Leaves i on the "m"; the loop's own increment steps past it.
        i = end;
        continue;
      }
    }
    // Only the pair is taken as a line break, so a lone newline from a song's name would stay in
    // the text.
    if (output.compare(i, 2, "\r\n") == 0) {
      ++i;
      continue;
    }
    text += output[i];
  }
  return text;
}

TEST(ControlPanel, SongNamesNeverReachTheTerminalRaw) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string shown;
  };
  // One mark stands for each control character or invalid byte. The two bytes of a C1 control form
  // one character and give one mark, while a cut-off sequence of two bytes gives two. An ESC after
  // a lead byte is not swallowed by it: both get a mark. Two literals are split after their first
  // bytes because the digits that follow would be read as part of the hex escape.
  const Case cases[] = {
      {"non-ASCII", "Café – ☕ Nº5.mp3", "Café – ☕ Nº5.mp3"},
      {"OSC title", "\x1b]0;owned\x07.mp3", "�]0;owned�.mp3"},
      {"clear screen", "\x1b[2J.mp3", "�[2J.mp3"},
      {"C1 CSI",
       "\xc2\x9b"
       "31m.mp3",
       "�31m.mp3"},
      {"C1 OSC clipboard",
       "\xc2\x9d"
       "52;c;aGk=\xc2\x9c.mp3",
       "�52;c;aGk=�.mp3"},
      {"DEL", "a\x7f.mp3", "a�.mp3"},
      {"ESC hidden in a broken sequence", "\xe2\x1b]52;c;aGk=\x07.mp3", "��]52;c;aGk=�.mp3"},
      {"newline", "two\nlines.mp3", "two�lines.mp3"},
      {"invalid bytes", "\xff\xfe\xc0\xaf.mp3", "����.mp3"},
      {"truncated sequence", "end\xe2\x82", "end��"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelUnderTest panel({c.file_name});
    Screen screen = panel.draw(60);
    // One song gives 1 + 13 rows, so the name with a newline must not add a row.
    EXPECT_EQ(screen.dimy(), 14);
    EXPECT_NE(row(screen, 1).find("songs/" + c.shown), std::string::npos) << row(screen, 1);
    const std::string text = text_without_styles(screen.ToString());
    // song_line serves as the check: it replaces control characters and broken UTF-8, so text that
    // it returns unchanged has none left.
    EXPECT_EQ(song_line(text), text);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include "output/change_policy.hpp"
#include "played_songs.hpp"
#include "test_support.hpp"

namespace {

// A sound server's stream, playing; and corked by Stop with its queue kept.
constexpr OutputQueue kStream{.running = true, .can_write_over = true, .can_cork = true};
constexpr OutputQueue kHeld{.can_cork = true, .held = true};
// A card's own device, which rewinds but cannot cork.
constexpr OutputQueue kCard{.running = true, .can_write_over = true};
// A device that cannot rewind: the user's own default ALSA device.
constexpr OutputQueue kCannotWriteOver{.running = true};
// A corked stream, or a card's PCM stopped.
constexpr OutputQueue kStopped{.can_write_over = true};

const char* name_of(Change change) {
  switch (change) {
    case Change::none:
      return "none";
    case Change::resume:
      return "resume";
    case Change::in_place:
      return "in place";
    case Change::level:
      return "level";
    case Change::restart:
      return "restart";
  }
  return "?";
}

}  // namespace

// Each key as the player's own actions make it, told to an output in each of
// the states it can be in: a change is written over the queue in place where
// the output plays and can be written over, and either a sound plays on
// through it or the output cannot cork; Play on the song Stop held goes on
// with the queue; anything else stops the output and starts again from what
// was heard.
TEST(ChangePolicy, EachKeyIsMadeHeardAsTheOutputAllows) {
  struct Case {
    const char* name;
    void (*keys)(PlayedSongs&, const std::filesystem::path& other);
    OutputQueue queue;
    bool gain_changed;
    Change expected;
  };
  auto none = [](PlayedSongs&, const std::filesystem::path&) {};
  auto stop = [](PlayedSongs& songs, const std::filesystem::path&) { songs.on_stop(); };
  auto stop_play = [](PlayedSongs& songs, const std::filesystem::path&) {
    songs.on_stop();
    songs.on_play();
  };
  auto play = [](PlayedSongs& songs, const std::filesystem::path&) { songs.on_play(); };
  auto reset = [](PlayedSongs& songs, const std::filesystem::path&) { songs.on_reset(); };
  auto play_other = [](PlayedSongs& songs, const std::filesystem::path& other) {
    songs.play(other);
  };
  auto stop_play_other = [](PlayedSongs& songs, const std::filesystem::path& other) {
    songs.on_stop();
    songs.play(other);
  };
  const Case cases[] = {
      {"nothing", none, kStream, false, Change::none},
      {"a volume step", none, kStream, true, Change::level},
      {"a volume step on a card", none, kCard, true, Change::level},
      {"a volume step, cannot be written over", none, kCannotWriteOver, true, Change::restart},
      {"Play on the song that plays", play, kStream, false, Change::in_place},
      {"the same, cannot be written over", play, kCannotWriteOver, false, Change::restart},
      {"Stop", stop, kStream, false, Change::restart},
      {"Stop on a card", stop, kCard, false, Change::in_place},
      {"Reset", reset, kStream, false, Change::restart},
      {"Reset on a card", reset, kCard, false, Change::in_place},
      {"Play on another song", play_other, kStream, false, Change::restart},
      {"Play on another song on a card", play_other, kCard, false, Change::in_place},
      {"a song playing on a stopped output", none, kStopped, false, Change::restart},
      {"a volume step on a stopped output", none, kStopped, true, Change::restart},
      {"Play on the held song", stop_play, kHeld, false, Change::resume},
      {"Play on the held song with a volume step", stop_play, kHeld, true, Change::restart},
      {"Play on another song than the held one", stop_play_other, kHeld, false, Change::restart},
      {"Stop, then Play, unheld", stop_play, kStopped, false, Change::restart},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const auto song = write_song(folder, kTestRate, 20000);
    const auto other = write_song(folder, 44100, 20000);
    PlayedSongs songs(folder);
    songs.play(song);
    songs.mix(6000);
    c.keys(songs, other);
    const Change change = change_needed(songs.history, c.queue, c.gain_changed);
    EXPECT_EQ(change, c.expected) << c.name << ": " << name_of(change);
  }
}

// Stop keeps the queue only while nothing plays and no song's end is in it.
TEST(ChangePolicy, StopHoldsTheQueueOnlyWhereItEndsNowhere) {
  TempFolder folder;
  const auto long_song = write_song(folder, kTestRate, 20000);
  const auto short_song = write_song(folder, 44100, 4000);
  struct Case {
    const char* name;
    std::filesystem::path file;
    bool stop;
    bool holds;
  };
  const Case cases[] = {
      {"Stop in the song", long_song, true, true},
      {"still playing", long_song, false, false},
      {"Stop after the song's end was mixed", short_song, true, false},
  };
  for (const Case& c : cases) {
    PlayedSongs songs(folder);
    songs.play(c.file);
    songs.mix(6000);
    if (c.stop) {
      songs.on_stop();
    }
    EXPECT_EQ(may_hold_queue(songs.history), c.holds) << c.name;
  }
}

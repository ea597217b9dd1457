#include "library/song_library.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "playback/playback.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// The user and group ids of nobody and nogroup on Debian.
constexpr uid_t kNobody = 65534;
#endif

// The file names of `folder` in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class SongLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    songs = folder.path / "songs";
    fs::create_directory(songs);
    init_silent_engine(state.engine);
  }
  void TearDown() override {
    release_song_library(state);
    uninit_player_engine(state.engine);
  }

  std::error_code load() { return load_song_library(state, songs.string() + "/"); }

  // The song path the player makes of a file name.
  std::string path_of(const std::string& name) const { return songs.string() + "/" + name; }

  TempFolder folder;
  fs::path songs;
  PlayerState state;
};

TEST_F(SongLibraryTest, EmptyFolderListsAndLoadsNothing) {
  EXPECT_FALSE(load());
  EXPECT_TRUE(state.song_paths.empty());
  EXPECT_EQ(slots_in_use(state), 0U);
  EXPECT_EQ(std::count(state.slot_loaded.begin(), state.slot_loaded.end(), true), 0);
  EXPECT_EQ(playable_sound(state, 0), nullptr);
}

// Every entry gets a line and the slot of the same index, in listing order;
// what the audio library cannot decode stays listed without a sound.
TEST_F(SongLibraryTest, EveryEntryIsListedAndPairedWithItsSlot) {
  write_wav(songs / "a.wav", 1000);
  fs::copy_file(demo_song("Night Walk.mp3"), songs / "b.mp3");
  std::ofstream(songs / "notes.txt") << "not a song\n";
  fs::create_directory(songs / "folder.flac");
  write_wav(songs / ".hidden.wav", 3000);
  // A u8 literal: on Windows a narrow one would become a path byte by byte.
  write_wav(songs / u8"Café – ☕ Nº5.wav", 2000);
  fs::copy_file(demo_song("Evening Bells.flac"), songs / "c.flac");

  const std::map<std::string, bool> decodable = {{"a.wav", true},       {"b.mp3", true},
                                                 {"notes.txt", false},  {"folder.flac", false},
                                                 {".hidden.wav", true}, {"Café – ☕ Nº5.wav", true},
                                                 {"c.flac", true}};
  const std::map<std::string, ma_uint64> wav_length = {
      {"a.wav", 1000}, {".hidden.wav", 3000}, {"Café – ☕ Nº5.wav", 2000}};

  EXPECT_FALSE(load());
  const std::vector<std::string> names = listing_order(songs);
  ASSERT_EQ(state.song_paths.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(state.song_paths[i], path_of(names[i]));
    EXPECT_EQ(state.song_lines[i], state.song_paths[i]);
    EXPECT_EQ(state.slot_loaded[i], decodable.at(names[i])) << names[i];
    // The sound in slot i is the file of line i.
    if (wav_length.contains(names[i])) {
      ma_uint64 length = 0;
      ASSERT_EQ(ma_sound_get_length_in_pcm_frames(&state.sound_slots[i], &length), MA_SUCCESS);
      EXPECT_EQ(length, wav_length.at(names[i])) << names[i];
    }
    EXPECT_EQ(playable_sound(state, static_cast<int>(i)) != nullptr, decodable.at(names[i]));
  }
  EXPECT_EQ(playable_sound(state, static_cast<int>(names.size())), nullptr);
  EXPECT_EQ(playable_sound(state, -1), nullptr);
}

TEST_F(SongLibraryTest, TakesOnlyTheFirstTenEntries) {
  for (const int count : {10, 11, 15}) {
    SCOPED_TRACE(count);
    TearDown();
    fs::remove_all(songs);
    fs::create_directory(songs);
    state.song_paths.clear();
    init_silent_engine(state.engine);
    for (int i = 0; i < count; ++i) {
      write_wav(songs / ("song" + std::to_string(i) + ".wav"), 100 + i);
    }

    EXPECT_FALSE(load());
    std::vector<std::string> expected;
    for (const std::string& name : listing_order(songs)) {
      expected.push_back(path_of(name));
    }
    expected.resize(kSoundSlotCount);
    EXPECT_EQ(state.song_paths, expected);
    EXPECT_EQ(std::count(state.slot_loaded.begin(), state.slot_loaded.end(), true), 10);
  }
}

// The first `size` bytes of a file.
std::string head_of(const fs::path& file, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Files that no decoder can read fail to load: each stays listed with an
// unloaded slot, and the failed loads leave nothing behind (the sanitizer
// build checks for leaks and stray reads).
TEST_F(SongLibraryTest, BrokenFilesStayListedWithoutASound) {
  const std::string wav = head_of(demo_song("Morning Arpeggio.wav"), 1 << 20);
  const std::string flac = head_of(demo_song("Evening Bells.flac"), 1 << 20);
  const std::string mp3 = head_of(demo_song("Night Walk.mp3"), 1 << 20);
  const std::map<std::string, std::string> broken = {
      {"empty.wav", ""},
      {"text.mp3", "not a song at all\n"},
      {"riff-only.wav", wav.substr(0, 12)},
      {"fmt-cut.wav", wav.substr(0, 30)},
      {"magic-only.flac", flac.substr(0, 4)},
      {"streaminfo-cut.flac", flac.substr(0, 30)},
      {"one-byte.mp3", mp3.substr(0, 1)},
  };
  for (const auto& [name, bytes] : broken) {
    std::ofstream(songs / name, std::ios::binary) << bytes;
  }
  write_wav(songs / "real.wav", 500);

  EXPECT_FALSE(load());
  ASSERT_EQ(state.song_paths.size(), broken.size() + 1);
  for (std::size_t i = 0; i < state.song_paths.size(); ++i) {
    EXPECT_EQ(state.slot_loaded[i], state.song_paths[i] == path_of("real.wav"))
        << state.song_paths[i];
  }
}

// A WAV file's bytes: the container's header, then the chunks as given.
std::string wav_bytes(const std::string& container, const std::vector<std::string>& chunks) {
  std::string bytes = container;
  for (const std::string& chunk : chunks) {
    bytes += chunk;
  }
  return bytes;
}

std::string u16le(unsigned v) {
  return {char(v & 0xFF), char(v >> 8)};
}
std::string u32le(unsigned v) {
  return u16le(v & 0xFFFF) + u16le(v >> 16);
}
std::string u32be(unsigned v) {
  std::string le = u32le(v);
  return {le.rbegin(), le.rend()};
}

// A "fmt " chunk of `size` bytes that announces an extension of `extension`
// bytes: PCM, 2 channels, 44100 Hz, 16 bits.
std::string fmt_body(unsigned extension, unsigned size, bool big_endian = false) {
  std::string body = u16le(1) + u16le(2) + u32le(44100) + u32le(176400) + u16le(4) + u16le(16);
  if (big_endian) {
    body = std::string("\0\x01\0\x02\0\0\xAC\x44\0\x02\xB1\x10\0\x04\0\x10", 16);
  }
  body += big_endian ? std::string{char(extension >> 8), char(extension & 0xFF)} : u16le(extension);
  body.resize(std::max<std::size_t>(body.size(), size), '\0');
  return body;
}

std::string riff_chunk(const std::string& id, const std::string& body, bool big_endian = false) {
  std::string chunk = id + (big_endian ? u32be(body.size()) : u32le(body.size())) + body;
  return body.size() % 2 != 0 ? chunk + '\0' : chunk;
}

std::string w64_chunk(const unsigned char (&guid)[16], const std::string& body) {
  std::string chunk(reinterpret_cast<const char*>(guid), 16);
  const std::uint64_t size = 24 + body.size();
  for (int i = 0; i < 8; ++i) {
    chunk += static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  chunk += body;
  chunk.resize((chunk.size() + 7) / 8 * 8, '\0');
  return chunk;
}

// miniaudio's WAV reader seeks back and reads for ever when the extension
// of a "fmt " chunk overruns both the chunk and the file; those files are
// never handed to it. Anything else, malformed or not, is.
TEST_F(SongLibraryTest, WavFilesThatHangTheReaderAreNotDecoded) {
  constexpr unsigned char kRiff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  constexpr unsigned char kWave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  constexpr unsigned char kFmt[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                      0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  constexpr unsigned char kData[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  const std::string riff = "RIFF" + u32le(1000) + "WAVE";
  const std::string rifx = "RIFX" + u32be(1000) + "WAVE";
  const std::string w64 = std::string(reinterpret_cast<const char*>(kRiff), 16) +
                          std::string("\xE8\x03\0\0\0\0\0\0", 8) +
                          std::string(reinterpret_cast<const char*>(kWave), 16);
  const std::string data = riff_chunk("data", std::string(400, '\x10'));
  // AIFF: 2 channels, 100 frames, 16 bits, 44100 Hz as an 80-bit float.
  const std::string aiff_comm = riff_chunk(
      "COMM", std::string("\0\x02\0\0\0\x64\0\x10\x40\x0E\xAC\x44\0\0\0\0\0\0", 18), true);
  const std::string aiff_sound = riff_chunk("SSND", std::string(8 + 400, '\0'), true);
  struct Case {
    const char* name;
    std::string bytes;
    bool safe;
  };
  const Case cases[] = {
      {"plain PCM", wav_bytes(riff, {riff_chunk("fmt ", fmt_body(0, 16)), data}), true},
      {"PCM with an empty extension", wav_bytes(riff, {riff_chunk("fmt ", fmt_body(0, 18)), data}),
       true},
      {"extension inside the chunk", wav_bytes(riff, {riff_chunk("fmt ", fmt_body(4, 22)), data}),
       true},
      // Forward over the extension and back by the overrun: the reader lands
      // where the chunk ends, as it should.
      {"extension past the chunk, inside the file",
       wav_bytes(riff, {riff_chunk("fmt ", fmt_body(128, 40)), data}), true},
      // The forward seek stops at the end of the file and the seek back
      // lands on the "fmt " chunk again.
      {"extension past the end of the file, back onto the chunk",
       wav_bytes(riff,
                 {riff_chunk("fmt ", fmt_body(128, 40)), riff_chunk("data", std::string(50, 'a'))}),
       false},
      {"extension past the end of the file, back before the chunk",
       wav_bytes(riff, {riff_chunk("fmt ", fmt_body(128, 40)), riff_chunk("data", "abcd")}), true},
      {"size that does not fit an int",
       wav_bytes(riff, {"fmt " + u32le(0xFFFFFFF8) + fmt_body(0, 18), data}), false},
      {"after a LIST chunk",
       wav_bytes(riff, {riff_chunk("LIST", "INFOxyz"), riff_chunk("fmt ", fmt_body(128, 40)),
                        riff_chunk("data", std::string(50, 'a'))}),
       false},
      {"RF64",
       wav_bytes("RF64" + u32le(0xFFFFFFFF) + "WAVE",
                 {riff_chunk("ds64", std::string(28, '\0')), riff_chunk("fmt ", fmt_body(128, 40)),
                  riff_chunk("data", std::string(50, 'a'))}),
       false},
      {"RIFX",
       wav_bytes(rifx, {riff_chunk("fmt ", fmt_body(128, 40, true), true),
                        riff_chunk("data", std::string(50, 'a'), true)}),
       false},
      // Back into the header, where the reader takes a GUID's bytes for a
      // size in the exabytes and skips it 2 GiB at a time.
      {"Wave64", wav_bytes(w64, {w64_chunk(kFmt, fmt_body(128, 40)), w64_chunk(kData, "abcd")}),
       false},
      // Sizes that wrap round when the reader takes off what it has read:
      // billions of 2 GiB seeks.
      {"empty fact chunk",
       wav_bytes(riff, {riff_chunk("fmt ", fmt_body(0, 16)), riff_chunk("fact", ""), data}), false},
      {"short ds64 chunk",
       wav_bytes("RF64" + u32le(0xFFFFFFFF) + "WAVE", {riff_chunk("ds64", std::string(8, '\0')),
                                                       riff_chunk("fmt ", fmt_body(0, 16)), data}),
       false},
      {"AIFF", wav_bytes("FORM" + u32be(1000) + "AIFF", {aiff_comm, aiff_sound}), true},
      {"AIFF with an empty SSND chunk",
       wav_bytes("FORM" + u32be(1000) + "AIFF",
                 {aiff_comm, riff_chunk("SSND", "", true), riff_chunk("ANNO", "songdeck", true)}),
       false},
      {"chunk size past the end", wav_bytes(riff, {"JUNK" + u32le(0xFFFFFFF0)}), true},
      {"no WAV", "ID3\x04 something else", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = songs / "song.wav";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(safe_to_decode(file), c.safe);
  }
}

#ifdef __linux__
// The read calls this process has made and the bytes they returned.
struct ReadCount {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;
};

ReadCount reads_so_far() {
  std::ifstream io("/proc/self/io");
  ReadCount count;
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") {
      count.calls = value;
    } else if (key == "rchar:") {
      count.bytes = value;
    }
  }
  return count;
}
#endif

// A WAV header over zeros is millions of empty chunks, which the check must
// walk as the reader does. It reads them in large blocks: a seek and a read
// per chunk kept a 100 MB file from the panel for nearly a minute. Zeros
// followed by a chunk that loops show that the walk still reaches the end
// across its blocks.
TEST_F(SongLibraryTest, WavCheckReadsInLargeBlocksHoweverManyChunks) {
#ifndef __linux__
  GTEST_SKIP() << "counts reads through /proc/self/io";
#else
  constexpr std::uint64_t kZeros = std::uint64_t{16} << 20U;
  struct Case {
    const char* name;
    std::string tail;
    bool safe;
  };
  const Case cases[] = {
      {"nothing after the zeros", "", true},
      {"a looping fmt chunk after the zeros",
       riff_chunk("fmt ", fmt_body(128, 40)) + riff_chunk("data", std::string(50, 'a')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = songs / "zeros.wav";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "RIFF" << u32le(0xFFFFFFFF) << "WAVE";
    fs::resize_file(file, 12 + kZeros);  // sparse: no time spent writing
    std::ofstream(file, std::ios::binary | std::ios::app) << c.tail;

    const ReadCount before = reads_so_far();
    EXPECT_EQ(safe_to_decode(file), c.safe);
    const ReadCount after = reads_so_far();
    // Reads of 4 KiB or more on average, each byte read about once.
    EXPECT_LT(after.calls - before.calls, kZeros / 4096);
    EXPECT_LT(after.bytes - before.bytes, 2 * kZeros);
  }
#endif
}

#ifdef __linux__  // sparse files and /proc/self/io
// miniaudio refuses a file of 4 GiB or more, and reads freed memory as it
// does, so such a file is never given to it, and never walked either: here
// a WAV header over 4 GiB of empty chunks, which the walk would call safe
// after reading every byte. It is listed without a sound.
TEST_F(SongLibraryTest, FilesTooLargeForMiniaudioAreNeitherWalkedNorDecoded) {
  const fs::path file = songs / "huge.wav";
  std::ofstream(file, std::ios::binary) << "RIFF" << u32le(0xFFFFFFFF) << "WAVE";
  fs::resize_file(file, std::uint64_t{4} << 30U);

  const ReadCount before = reads_so_far();
  EXPECT_FALSE(safe_to_decode(file));
  EXPECT_LT(reads_so_far().bytes - before.bytes, std::uint64_t{1} << 20U);

  EXPECT_FALSE(load());
  ASSERT_EQ(state.song_paths.size(), 1U);
  EXPECT_FALSE(state.slot_loaded[0]);
}
#endif

// Song files that crashed, hung or leaked in miniaudio's decoders (found by
// fuzzing), one per kind of fault. Each goes through what the player does
// with a song: load, Play, mixing, Reset, mixing, Stop, then the release;
// the song beside it still plays. The sanitizer build checks every step.
TEST_F(SongLibraryTest, HostileSongFilesLeaveThePlayerWorking) {
  const fs::path fixtures = SONGDECK_HOSTILE_SONGS;
  ASSERT_TRUE(fs::is_directory(fixtures));
  for (const auto& fixture : fs::directory_iterator(fixtures)) {
    SCOPED_TRACE(fixture.path().filename().string());
    TearDown();
    state.song_paths.clear();
    state.song_lines.clear();
    fs::remove_all(songs);
    fs::create_directory(songs);
    init_silent_engine(state.engine);
    fs::copy_file(fixture.path(), songs / fixture.path().filename());
    write_wav(songs / "real.wav", kTestRate);

    EXPECT_FALSE(load());
    ASSERT_EQ(state.song_paths.size(), 2U);
    const int hostile = state.song_paths[0] == path_of("real.wav") ? 1 : 0;
    const auto on_play = make_on_play(state);
    const auto on_stop = make_on_stop(state);
    const auto on_reset = make_on_reset(state);
    state.selected_song = hostile;
    on_play();
    mix(state.engine, 3 * kTestRate);
    on_reset();
    mix(state.engine, kTestRate / 2);
    on_stop();
    EXPECT_EQ(mix(state.engine, 4800), 0.0F);

    state.selected_song = 1 - hostile;
    on_play();
    mix(state.engine, 480);
    EXPECT_NEAR(mix(state.engine, 4800), 0.25F, 1e-6);
  }
}

// MS-ADPCM WAVs from the wild (speech, game sounds) still play after the
// mend of the decoder's overflow: a sweep that sox encoded plays through the
// player sample for sample as sox decodes it.
TEST_F(SongLibraryTest, MsAdpcmSongPlaysAsSoxDecodesIt) {
  const fs::path fixtures = SONGDECK_MS_ADPCM_SONGS;
  fs::copy_file(fixtures / "sweep.wav", songs / "sweep.wav");
  ma_decoder_config config = ma_decoder_config_init(ma_format_s16, kTestChannels, kTestRate);
  ma_decoder sox;
  ASSERT_EQ(ma_decoder_init_file((fixtures / "sweep-as-sox-decodes-it.wav").string().c_str(),
                                 &config, &sox),
            MA_SUCCESS);
  std::vector<std::int16_t> expected(8192 * kTestChannels);
  ma_uint64 frames = 0;
  ma_decoder_read_pcm_frames(&sox, expected.data(), 8192, &frames);
  ma_decoder_uninit(&sox);
  ASSERT_GT(frames, 6000U);

  EXPECT_FALSE(load());
  ASSERT_TRUE(state.slot_loaded[0]);
  make_on_play(state)();
  std::vector<float> played(frames * kTestChannels);
  ASSERT_EQ(ma_engine_read_pcm_frames(&state.engine, played.data(), frames, nullptr), MA_SUCCESS);
  int differing = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    differing += played[i] == static_cast<float>(expected[i]) / 32768.0F ? 0 : 1;
  }
  EXPECT_EQ(differing, 0) << "of " << played.size() << " samples";
}

// miniaudio reads memory it has freed when it cannot open a file, so a file
// that cannot be opened is never handed to it: one without read permission
// keeps its line and slot without a sound, and so does one that is gone.
TEST_F(SongLibraryTest, FilesThatCannotBeOpenedAreNotLoaded) {
  EXPECT_FALSE(safe_to_decode(songs / "gone since it was listed.wav"));
#ifndef _WIN32
  write_wav(songs / "locked.wav", 4800);
  fs::permissions(songs / "locked.wav", fs::perms::none);
  const auto load_locked_song = [this] {
    return !load() && state.song_paths == std::vector<std::string>{path_of("locked.wav")} &&
           !state.slot_loaded[0];
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(load_locked_song());
    return;
  }
  // Root opens a file without read permission, so the load runs in a child
  // that has become nobody, as a user without rights would run the player.
  for (const fs::path& path : {folder.path, songs}) {
    fs::permissions(path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  EXPECT_EXIT(
      {
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
                             setuid(kNobody) == 0 && geteuid() == kNobody;
        if (!dropped) {
          std::fputs("could not become nobody\n", stderr);
          std::_Exit(2);
        }
        std::_Exit(load_locked_song() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
#endif
}

#ifndef _WIN32  // Windows has no pipes, sockets or devices in a folder.
// A pipe without a writer would block the audio library's open for ever;
// sockets and devices are no songs either. They are listed, never opened.
TEST_F(SongLibraryTest, SpecialFilesAreListedButNeverOpened) {
  ASSERT_EQ(mkfifo((songs / "pipe.mp3").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", songs / "zero.wav");
  fs::create_symlink(songs / "pipe.mp3", songs / "link-to-pipe.flac");
  fs::create_symlink(songs / "missing.wav", songs / "broken.wav");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (songs / "socket.wav").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  write_wav(songs / "real.wav", 500);

  EXPECT_FALSE(load());
  close(sock);
  ASSERT_EQ(state.song_paths.size(), 6U);
  for (std::size_t i = 0; i < state.song_paths.size(); ++i) {
    EXPECT_EQ(state.slot_loaded[i], state.song_paths[i] == path_of("real.wav"))
        << state.song_paths[i];
  }
}
#endif

// Windows reports a file taken for a folder as a missing path.
#ifdef _WIN32
constexpr std::errc kNotAFolder = std::errc::no_such_file_or_directory;
#else
constexpr std::errc kNotAFolder = std::errc::not_a_directory;
#endif

TEST_F(SongLibraryTest, UnreadableFolderIsReportedWithNothingLoaded) {
  struct Case {
    const char* name;
    std::string folder;
    std::errc expected;
  };
  write_wav(songs / "a.wav", 100);
  std::ofstream(folder.path / "plain-file") << "x";
  const Case cases[] = {
      {"missing", (folder.path / "nowhere").string() + "/", std::errc::no_such_file_or_directory},
      {"not a folder", (folder.path / "plain-file").string() + "/", kNotAFolder},
  };
  for (const Case& c : cases) {
    const std::error_code error = load_song_library(state, c.folder);
    EXPECT_EQ(error, c.expected) << c.name << ": " << error.message();
    EXPECT_TRUE(state.song_paths.empty()) << c.name;
  }
}

}  // namespace

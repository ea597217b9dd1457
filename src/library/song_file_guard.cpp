#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "library/song_library.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::array<unsigned char, 40>;

std::uint64_t little_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8U) | bytes[i];
  }
  return value;
}

std::uint64_t big_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = (value << 8U) | bytes[i];
  }
  return value;
}

bool starts_with(const unsigned char* bytes, std::string_view text) {
  return std::equal(text.begin(), text.end(), bytes,
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// A chunk's four-character name as a number, as little_endian reads it: the
// walk compares names millions of times in a file of tiny chunks.
constexpr std::uint64_t name_tag(std::string_view name) {
  std::uint64_t tag = 0;
  for (int i = 3; i >= 0; --i) {
    tag = (tag << 8U) | static_cast<unsigned char>(name[i]);
  }
  return tag;
}

// Wave64's GUIDs for its "riff", "wave", "data", "fact" and "fmt " chunks.
constexpr std::array<unsigned char, 16> kW64Riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<unsigned char, 16> kW64Wave = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<unsigned char, 16> kW64Data = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<unsigned char, 16> kW64Fact = {0x66, 0x61, 0x63, 0x74, 0xF3, 0xAC, 0xD3, 0x11,
                                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<unsigned char, 16> kW64Fmt = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The file as the walk reads it: one block at a time, so that a file of
// millions of tiny chunks costs what reading its bytes costs rather than a
// seek and a read for every chunk header.
struct FileBlocks {
  std::ifstream in;
  std::vector<unsigned char> block;
  std::uint64_t start = 0;  // the file offset of block[0]
  std::size_t filled = 0;   // how much of the block holds the file's bytes
};

constexpr std::size_t kBlockSize = std::size_t{64} << 10U;

// Reads the block that starts at `offset`, as much of it as the file holds.
void fill_block(FileBlocks& blocks, std::uint64_t offset) {
  blocks.in.clear();
  blocks.in.seekg(static_cast<std::streamoff>(offset));
  blocks.in.read(reinterpret_cast<char*>(blocks.block.data()),
                 static_cast<std::streamsize>(blocks.block.size()));
  blocks.start = offset;
  blocks.filled = static_cast<std::size_t>(std::max<std::streamsize>(blocks.in.gcount(), 0));
}

// The `size` bytes at `offset`, or null when the file ends before them; they
// stay in place until the next call.
const unsigned char* bytes_at(FileBlocks& blocks, std::uint64_t offset, std::size_t size) {
  const bool in_block = offset >= blocks.start && offset - blocks.start <= blocks.filled &&
                        size <= blocks.filled - (offset - blocks.start);
  if (!in_block) {
    fill_block(blocks, offset);
    if (size > blocks.filled) {
      return nullptr;
    }
  }
  return blocks.block.data() + (offset - blocks.start);
}

// How many of the `size` bytes at `bytes` are zeros, counted in whole
// 8-byte words from the start.
std::size_t zero_words(const unsigned char* bytes, std::size_t size) {
  std::size_t zeros = 0;
  std::uint64_t word = 0;
  while (size - zeros >= 8 && (std::memcpy(&word, bytes + zeros, 8), word == 0)) {
    zeros += 8;
  }
  return zeros;
}

bool read_at(FileBlocks& blocks, std::uint64_t offset, unsigned char* out, std::size_t size) {
  const unsigned char* bytes = bytes_at(blocks, offset, size);
  if (bytes != nullptr) {
    std::memcpy(out, bytes, size);
  }
  return bytes != nullptr;
}

}  // namespace

// miniaudio's WAV reader (0.11.25 and earlier) skips the rest of a "fmt "
// chunk with a seek relative to where it is: forward over the extension the
// chunk announces, then by the chunk's size less what it has passed, cut to
// a 32-bit int. Reading from memory, a seek past either end stops at that
// end. So a chunk whose extension overruns it and the file, or whose size
// does not fit an int, can send the reader back before itself, and then it
// reads the same chunks again for ever: a 118-byte file hangs start-up. Such
// a file is treated as one no decoder accepts, and so are the files below
// whose chunks take the reader billions of seeks to skip.
//
// The walk below moves as the reader moves through the chunks of a RIFF,
// RIFX, RF64, Wave64 or AIFF file until it reaches the "data" chunk or the end,
// and calls the file unsafe when it comes back to a "fmt " chunk it has
// already read, or meets a chunk too large to skip in reasonable time.
// Anything else is left to miniaudio. It reads the file a block at a time, so
// a walk through millions of empty chunks costs what reading them costs.
//
// The reader only ever sees a file that miniaudio has read whole into
// memory, and miniaudio refuses one of 4 GiB or more before reading a byte
// of it (MA_SIZE_MAX is 32 bits wide in the miniaudio.c songdeck builds), then
// reads the memory it has just freed as it cleans up. Such a file is not
// given to it, and not walked either: the walk through a sparse 30 GB file of
// empty chunks kept the panel away for a minute and more.
bool safe_to_decode(const fs::path& file) {
  FileBlocks blocks{std::ifstream(file, std::ios::binary), std::vector<unsigned char>(kBlockSize)};
  // miniaudio, too, reads freed memory when it cannot open a file, so a file
  // that cannot be read (no permission, gone since it was listed) is not
  // given to it: it cannot hold a song anyway.
  if (!blocks.in.is_open()) {
    return false;
  }
  blocks.in.seekg(0, std::ios::end);
  const auto end = static_cast<std::uint64_t>(std::max<std::streamoff>(blocks.in.tellg(), 0));
  constexpr std::uint64_t kLargestLoad = 0xFFFFFFFF;
  if (end > kLargestLoad) {
    return false;
  }
  Bytes head{};
  if (!read_at(blocks, 0, head.data(), 16)) {
    return true;
  }
  const bool aiff = starts_with(head.data(), "FORM") &&
                    (starts_with(head.data() + 8, "AIFF") || starts_with(head.data() + 8, "AIFC"));
  const bool big_endian_sizes = aiff || starts_with(head.data(), "RIFX");
  const bool riff =
      big_endian_sizes || starts_with(head.data(), "RIFF") || starts_with(head.data(), "RF64");
  const bool w64 = std::equal(kW64Riff.begin(), kW64Riff.end(), head.data());
  std::uint64_t position = 0;
  if ((riff && starts_with(head.data() + 8, "WAVE")) || aiff) {
    position = 12;
  } else if (w64 && read_at(blocks, 0, head.data(), 40) &&
             std::equal(kW64Wave.begin(), kW64Wave.end(), head.data() + 24)) {
    position = 40;
  } else {
    return true;
  }
  const auto field = [big_endian_sizes](const unsigned char* bytes, int count) {
    return big_endian_sizes ? big_endian(bytes, count) : little_endian(bytes, count);
  };
  // Seeks as the reader's memory stream makes them: stopped at either end.
  const auto forward = [end](std::uint64_t from, std::uint64_t by) {
    return by >= end - std::min(from, end) ? end : from + by;
  };
  const auto relative = [&forward](std::uint64_t from, std::int64_t by) {
    return by >= 0 ? forward(from, static_cast<std::uint64_t>(by))
                   : from - std::min(from, static_cast<std::uint64_t>(-(by + 1)) + 1);
  };
  const bool rf64 = starts_with(head.data(), "RF64");
  if (rf64) {
    // RF64 begins with its "ds64" chunk, of which the reader reads 24 bytes
    // and skips the rest.
    const unsigned char* ds64 = bytes_at(blocks, position, 8);
    if (ds64 == nullptr || !starts_with(ds64, "ds64")) {
      return true;
    }
    const std::uint64_t size = little_endian(ds64 + 4, 4);
    if (size + size % 2 < 24) {
      return false;  // what is left to skip wraps round: see below
    }
    position = forward(position + 8, size + size % 2);
  }

  const std::size_t header_size = w64 ? 24 : 8;
  std::vector<std::uint64_t> formats_read;
  while (const unsigned char* chunk = bytes_at(blocks, position, header_size)) {
    const std::uint64_t name = little_endian(chunk, 4);
    std::uint64_t size = 0;
    bool is_format = false;
    bool is_data = false;
    if (w64) {
      size = little_endian(chunk + 16, 8);
      if (size < 24) {
        return true;  // the reader gives up here
      }
      size -= 24;
      is_format = std::equal(kW64Fmt.begin(), kW64Fmt.end(), chunk);
      is_data = std::equal(kW64Data.begin(), kW64Data.end(), chunk);
    } else {
      size = field(chunk + 4, 4);
      if (name == 0 && size == 0) {
        // An empty chunk with no name, which the reader passes for the next.
        // Zeros are a run of them, passed here a block at a time.
        position += zero_words(chunk, blocks.block.data() + blocks.filled - chunk);
        continue;
      }
      is_format = !aiff && name == name_tag("fmt ");
      is_data = !aiff && name == name_tag("data");
    }
    const std::uint64_t padding = w64 ? (8 - size % 8) % 8 : size % 2;
    const std::uint64_t body = position + header_size;
    if (is_data) {
      return true;  // the reader stops at the data
    }
    if (!is_format) {
      // A "fact" chunk shorter than the count the reader takes from it sends
      // the reader to the end (RF64 keeps its count in "ds64").
      // The reader skips a chunk 2 GiB at a time, so a skip in the exabytes
      // takes it billions of seeks, a hang of its own: a Wave64 size that
      // large, or one that wraps round when the reader takes off what it
      // has read (the count of a "fact" chunk, the header of AIFF's "SSND").
      const std::uint64_t fact_count = w64 ? 8 : 4;
      const bool is_fact = w64 ? std::equal(kW64Fact.begin(), kW64Fact.end(), chunk)
                               : name == name_tag("fact") && !rf64 && !aiff;
      const bool is_sound_data = aiff && name == name_tag("SSND");
      constexpr std::uint64_t kEndlessSkip = std::uint64_t{1} << 48U;
      if (size >= kEndlessSkip || (is_fact && size < fact_count) ||
          (is_sound_data && size + padding < 8)) {
        return false;
      }
      position = forward(body, size + padding);
      continue;
    }
    if (std::find(formats_read.begin(), formats_read.end(), position) != formats_read.end()) {
      return false;
    }
    formats_read.push_back(position);
    const unsigned char* format = size < 16 ? nullptr : bytes_at(blocks, body, size > 16 ? 18 : 16);
    if (format == nullptr) {
      return true;  // the reader gives up here
    }
    std::uint64_t after = body + 16;
    if (size > 16) {
      constexpr std::uint64_t kExtensible = 0xFFFE;
      const std::uint64_t extension = field(format + 16, 2);
      after = body + 18;
      if (extension > 0 && field(format, 2) == kExtensible) {
        if (extension != 22 || body + 40 > end) {
          return true;  // the reader gives up here
        }
        after = body + 40;
      } else {
        after = forward(after, extension);
      }
      // What is left of the chunk, as the reader's 32-bit int holds it.
      const auto rest =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(size - 18 - extension));
      after = relative(after, rest);
    }
    position = forward(after, padding);
  }
  return true;
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "output/sound_output.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_first_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The owner of an open playback stream of a card, from the status file of
// one of its substreams ("closed" when nobody has it).
std::string owner_of(const fs::path& proc, const fs::path& status_file) {
  std::ifstream status(status_file);
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    std::string colon;
    long pid = 0;
    if (fields >> key >> colon >> pid && key == "owner_pid") {
      const std::string name = read_first_line(proc / std::to_string(pid) / "comm");
      return name.empty() ? "process " + std::to_string(pid) : name;
    }
  }
  return "";
}

std::string joined(const std::vector<std::string>& reasons) {
  std::string text;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) {
      text += i + 1 == reasons.size() ? " and " : ", ";
    }
    text += reasons[i];
  }
  return text;
}

}  // namespace

std::string sound_card_holder(const fs::path& proc) {
  // ALSA's view of the cards, which only Linux has.
  const fs::path cards = proc / "asound";
  std::error_code error;
  if (!fs::is_directory(cards, error)) {
    // A kernel without sound support has no such folder.
    return fs::is_directory(proc / "self", error) ? "none" : "";
  }
  bool has_card = false;
  for (const fs::directory_entry& card : fs::directory_iterator(cards, error)) {
    const std::string name = card.path().filename().string();
    if (!name.starts_with("card") || !card.is_directory(error)) {
      continue;
    }
    has_card = true;
    for (const fs::directory_entry& pcm : fs::directory_iterator(card.path(), error)) {
      // Playback devices are pcmNp; each has one or more substreams.
      const std::string pcm_name = pcm.path().filename().string();
      if (!pcm_name.starts_with("pcm") || !pcm_name.ends_with("p")) {
        continue;
      }
      for (const fs::directory_entry& sub : fs::directory_iterator(pcm.path(), error)) {
        if (sub.path().filename().string().starts_with("sub")) {
          if (std::string owner = owner_of(proc, sub.path() / "status"); !owner.empty()) {
            return owner;
          }
        }
      }
    }
  }
  return has_card ? "" : "none";
}

namespace {

// One failure in plain words, or nothing where it says nothing worth
// saying; `first`: no other failure has been said yet.
std::optional<std::string> plain_reason(const BackendFailure& failure,
                                        const std::string& card_holder,
                                        bool first) {
  // What the library said, in brackets, unless it knows no more than that
  // something failed ("Unknown error").
  auto because = [&failure](const std::string& what) {
    return failure.result == MA_ERROR ? what
                                      : what + " (" + ma_result_description(failure.result) + ")";
  };
  switch (failure.backend) {
    case ma_backend_pulseaudio:
      // PulseAudio's library connects to the server as its context starts;
      // PipeWire's PulseAudio server answers it too.
      return failure.context_failed ? "no sound server"
                                    : because("the sound server refused to play");
    case ma_backend_alsa:
      if (failure.context_failed) {
        return std::nullopt;  // No ALSA library: the sound server was the only way.
      }
      if (card_holder == "none") {
        return "no sound card";
      }
      if (!card_holder.empty()) {
        return "the sound card is in use by " + card_holder;
      }
      return because("the sound card would not open");
    case ma_backend_jack:
      return std::nullopt;  // Few run a JACK server: that none runs says nothing.
    default:
      // Windows' three backends see the same devices: the first says it.
      if (!failure.context_failed && first) {
        return because("no playback device");
      }
      return std::nullopt;
  }
}

}  // namespace

std::string no_sound_text(std::span<const BackendFailure> failures,
                          const std::string& card_holder) {
  std::vector<std::string> reasons;
  for (const BackendFailure& failure : failures) {
    std::optional<std::string> reason = plain_reason(failure, card_holder, reasons.empty());
    if (reason && std::find(reasons.begin(), reasons.end(), *reason) == reasons.end()) {
      reasons.push_back(std::move(*reason));
    }
  }
  if (reasons.empty()) {
    reasons.push_back("no sound device (" +
                      std::string(ma_result_description(
                          failures.empty() ? MA_NO_BACKEND : failures.back().result)) +
                      ")");
  }
  return "No sound: " + joined(reasons) + ". Trying again…";
}

std::string failure_log_text(std::span<const BackendFailure> failures) {
  std::string text;
  for (const BackendFailure& failure : failures) {
    text += std::string("songdeck: no sound from ") + ma_get_backend_name(failure.backend) + ": " +
            (failure.reason.empty() ? ma_result_description(failure.result) : failure.reason) +
            "\n";
  }
  return text;
}

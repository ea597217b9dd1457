/*
 * Reads and resets the seek, cache, end and decoder state inside miniaudio's sounds, so that
 * mix_history.cpp can work out where a sound stands and move it.
 */
#include "output/miniaudio_private.hpp"

#include <atomic>

namespace {

// miniaudio's value for "no seek pending".
constexpr ma_uint64 kNoSeek = ~static_cast<ma_uint64>(0);

// std::atomic_ref needs a non-const object, hence the cast; pending_seek only loads through it.
ma_uint64& seek_target(const ma_sound* sound) {
  return const_cast<ma_sound*>(sound)->seekTarget;
}

}  // namespace

std::optional<ma_uint64> pending_seek(const ma_sound* sound) {
  const ma_uint64 target = std::atomic_ref<ma_uint64>(seek_target(sound)).load();
  return target == kNoSeek ? std::nullopt : std::optional<ma_uint64>(target);
}

std::optional<ma_uint64> take_pending_seek(ma_sound* sound) {
  // One exchange reads and clears the target, so a seek stored meanwhile by another thread is not
  // wiped unseen.
  const ma_uint64 target = std::atomic_ref<ma_uint64>(sound->seekTarget).exchange(kNoSeek);
  return target == kNoSeek ? std::nullopt : std::optional<ma_uint64>(target);
}

ma_uint64 cached_frames(const ma_sound* sound) {
  return sound->processingCacheFramesRemaining;
}

void drop_cached_frames(ma_sound* sound) {
  // Only the count is cleared; mixed_position then subtracts nothing from the cursor.
  sound->processingCacheFramesRemaining = 0;
}

bool converted_rates(ma_sound* sound, ma_uint32& rate_in, ma_uint32& rate_out) {
  ma_resource_manager_data_source* source = sound->pResourceManagerDataSource;
  // The backend is a union, so its buffer may be read only once streams are ruled out.
  if (source == nullptr || (source->flags & MA_RESOURCE_MANAGER_DATA_SOURCE_FLAG_STREAM) != 0) {
    return false;
  }
  ma_resource_manager_data_buffer& buffer = source->backend.buffer;
  if (buffer.pNode == nullptr ||
      buffer.pNode->data.type != ma_resource_manager_data_supply_type_encoded) {
    return false;
  }
  const ma_data_converter& converter = buffer.connector.decoder.converter;
  rate_in = converter.sampleRateIn;
  rate_out = converter.sampleRateOut;
  // Equal rates give false, and place_source then seeks directly; 44100 to 48000 gives true, and
  // it steps by 48000 / 300 = 160 frames.
  return rate_in != rate_out && rate_in != 0 && rate_out != 0;
}

bool take_end_mark(ma_sound* sound) {
  return std::atomic_ref<ma_bool32>(sound->atEnd).exchange(MA_FALSE) != MA_FALSE;
}

const ma_decoding_backend_vtable* sound_decoder(const ma_sound* sound) {
  const ma_resource_manager_data_source* source = sound->pResourceManagerDataSource;
  if (source == nullptr || (source->flags & MA_RESOURCE_MANAGER_DATA_SOURCE_FLAG_STREAM) != 0) {
    return nullptr;
  }
  return source->backend.buffer.connector.decoder.pBackendVTable;
}

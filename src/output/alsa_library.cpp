#include "output/alsa_library.hpp"

#include "output/shared_library.hpp"

namespace {

// ALSA's own complaints would go to standard error, under the panel; the
// panel says in its own words what went wrong.
void ignore_alsa_message(const char* /*file*/,
                         int /*line*/,
                         const char* /*function*/,
                         int /*error*/,
                         const char* /*format*/,
                         ...) {}

}  // namespace

const AlsaLibrary* alsa_library() {
  static const AlsaLibrary* library = [] {
    const AlsaLibrary* loaded =
        open_shared_library<AlsaLibrary>("libasound.so.2", [](AlsaLibrary& functions, auto load) {
#define SONGDECK_LOAD(name) load(functions.name, #name);
          SONGDECK_ALSA_FUNCTIONS(SONGDECK_LOAD)
#undef SONGDECK_LOAD
        });
    if (loaded != nullptr) {
      loaded->snd_lib_error_set_handler(ignore_alsa_message);
    }
    return loaded;
  }();
  return library;
}

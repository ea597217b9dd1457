/*
 * Fills one shared table of libpulse's functions, by name, on first use.
 */
#include "output/pulse_library.hpp"

#include "output/shared_library.hpp"

const PulseLibrary* pulse_library() {
  // Runs once, so a failed load stays null until exit.
  static const PulseLibrary* library =
      open_shared_library<PulseLibrary>("libpulse.so.0", [](PulseLibrary& functions, auto load) {
#define SONGDECK_LOAD(name) load(functions.name, #name);
        SONGDECK_PULSE_FUNCTIONS(SONGDECK_LOAD)
#undef SONGDECK_LOAD
      });
  return library;
}

#pragma once

#include <dlfcn.h>

#include <type_traits>

// A library that songdeck opens while it runs instead of linking it, so that
// the packages need only recommend it. `Functions` holds a pointer for each
// function used; `load_each(functions, load)` calls `load(pointer, "name")`
// for every one of them. Returns the functions, or null where the library
// or any one of them is missing. Called once for each `Functions`.
template <typename Functions, typename LoadEach>
const Functions* open_shared_library(const char* file, LoadEach load_each) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return nullptr;
  }
  static Functions loaded;
  bool complete = true;
  load_each(loaded, [handle, &complete](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
    complete = complete && function != nullptr;
  });
  return complete ? &loaded : nullptr;
}

# Cross-builds songdeck with Debian's cross compilers, named by
# SONGDECK_CROSS_TRIPLET: x86_64-w64-mingw32 (64-bit Windows, MinGW-w64),
# aarch64-linux-gnu (arm64) or arm-linux-gnueabihf (armhf). Libraries and
# packages are looked up only in the compilers' own root,
# SONGDECK_DEPS_PREFIX, where scripts/lib/cross.sh installs FTXUI and
# GoogleTest (and for Windows libsoxr) built for the target, and for ARM
# SONGDECK_TARGET_SYSROOT, Debian 12's packages of the target unpacked, where
# libsoxr is found; so nothing built for this machine is ever picked up.
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${SONGDECK_CROSS_TRIPLET}")
if(SONGDECK_CROSS_TRIPLET MATCHES "mingw32$")
  set(CMAKE_SYSTEM_NAME Windows)
  # The posix thread model: FTXUI uses std::thread.
  set(CMAKE_C_COMPILER ${SONGDECK_CROSS_TRIPLET}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${SONGDECK_CROSS_TRIPLET}-g++-posix)
  set(CMAKE_RC_COMPILER ${SONGDECK_CROSS_TRIPLET}-windres)
  # One self-contained .exe: libstdc++, libgcc and winpthreads linked in, so
  # it needs nothing but the DLLs every Windows has.
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
else()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_C_COMPILER ${SONGDECK_CROSS_TRIPLET}-gcc)
  set(CMAKE_CXX_COMPILER ${SONGDECK_CROSS_TRIPLET}-g++)
endif()

# Passed on to the checks CMake compiles while it configures.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SONGDECK_CROSS_TRIPLET SONGDECK_DEPS_PREFIX
  SONGDECK_TARGET_SYSROOT)
set(CMAKE_FIND_ROOT_PATH ${SONGDECK_DEPS_PREFIX} /usr/${SONGDECK_CROSS_TRIPLET}
  ${SONGDECK_TARGET_SYSROOT})
if(SONGDECK_TARGET_SYSROOT)
  # The target's loader finds libsoxr where Debian installs it (qemu-user
  # finds it in the sysroot, through -L): the programs carry no run path to
  # this machine's cache.
  set(CMAKE_SKIP_BUILD_RPATH ON)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

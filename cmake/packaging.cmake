# The Debian package: `cpack -G DEB` in a build directory makes
# songdeck_<version>_<arch>.deb (scripts/package.sh does it from a Release
# build, for amd64, arm64 or armhf). Also installs the package's documents, gzipped as Debian wants them:
# the manual page, the copyright notice and the changelog.

find_program(GZIP_PROGRAM gzip REQUIRED)

# Compresses SOURCE into the build directory as NAME.gz, without a time
# stamp, again whenever SOURCE changes; sets VARIABLE to the result's path.
function(songdeck_gzip variable source name)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/doc/${name}.gz")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/doc")
  execute_process(COMMAND "${GZIP_PROGRAM}" -9 -n -c "${source}"
                  OUTPUT_FILE "${output}" COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  set(${variable} "${output}" PARENT_SCOPE)
endfunction()

# The changelog's newest entry names the version and the maintainer.
set(songdeck_changelog "${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog")
file(STRINGS "${songdeck_changelog}" songdeck_changelog_head LIMIT_COUNT 1)
file(STRINGS "${songdeck_changelog}" songdeck_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT songdeck_changelog_head MATCHES "^songdeck \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" songdeck_maintainer "${songdeck_changelog_trailer}")

songdeck_gzip(songdeck_man_page "${CMAKE_CURRENT_SOURCE_DIR}/doc/songdeck.1" songdeck.1)
songdeck_gzip(songdeck_changelog_gz "${songdeck_changelog}" changelog)
install(FILES "${songdeck_changelog_gz}" "${CMAKE_CURRENT_SOURCE_DIR}/doc/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME songdeck)
set(CPACK_PACKAGE_CONTACT "${songdeck_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music player for the text terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "songdeck plays the WAV, FLAC and MP3 files of the songs/ folder in the\n"
    "folder it is started in. It draws a small panel at the cursor: a menu of\n"
    "the songs, a volume slider and the buttons Play, Stop and Reset, worked\n"
    "with the keyboard or the mouse. It takes no arguments, reads no\n"
    "configuration and writes no file.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# FTXUI and miniaudio are linked in; what is left is found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# miniaudio opens these at run time; without them songdeck says it has no sound.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0, libasound2")
include(CPack)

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

# The manual page carries the build's version, and the date of the
# changelog's newest entry ("Mon, 04 Jan 2027 ..." becomes 2027-01-04).
string(REGEX MATCH "  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) "
       _ "${songdeck_changelog_trailer}")
set(songdeck_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND songdeck_months "${CMAKE_MATCH_2}" songdeck_month)
if(songdeck_month LESS 0)
  message(FATAL_ERROR "doc/changelog: the newest entry's date is not in Debian's form")
endif()
math(EXPR songdeck_month "${songdeck_month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${songdeck_month}" songdeck_month_digits)
if(songdeck_month_digits EQUAL 1)
  set(songdeck_month "0${songdeck_month}")
endif()
set(songdeck_release_date "${CMAKE_MATCH_3}-${songdeck_month}-${CMAKE_MATCH_1}")
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/doc/songdeck.1" songdeck_man_text)
string(REGEX REPLACE "\\.TH SONGDECK 1 [^\n]*"
       ".TH SONGDECK 1 ${songdeck_release_date} \"songdeck ${PROJECT_VERSION}\" \"User Commands\""
       songdeck_man_text "${songdeck_man_text}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/doc/songdeck.1" "${songdeck_man_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_SOURCE_DIR}/doc/songdeck.1")
songdeck_gzip(songdeck_man_page "${CMAKE_CURRENT_BINARY_DIR}/doc/songdeck.1" songdeck.1)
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

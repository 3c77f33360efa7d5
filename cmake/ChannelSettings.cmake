# Settings of the channel edition being built. They are compiled into the channel object
# (Code/LauncherPX) through the generated header ChannelSettings.h; an operator building
# their own edition sets them on the cmake command line (-DLAUNCHER_RESOURCE_BASE_URL=...).
# The defaults point at 127.0.0.1 so that the demo edition works offline.

set(LAUNCHER_RESOURCE_BASE_URL "http://127.0.0.1:8080/px/" CACHE STRING
    "Resource server folder of the channel; ends with /")
set(LAUNCHER_RESOURCE_MIRRORS "" CACHE STRING
    "Mirrors of the resource server holding the same files, in the order to try them after it: folders ending with /, separated by commas or spaces")
set(LAUNCHER_HOME_URL "" CACHE STRING
    "Address of the start page (the launcher adds ?<home query>); empty: the skin's homeUrl (the shipped skin's is http://127.0.0.1:8080/client/index)")
set(LAUNCHER_CHANNEL_NAME "MIRA" CACHE STRING
    "Channel name the report server files this edition's surveys and game logs under")
set(LAUNCHER_TITLE "星海纪元" CACHE STRING
    "Title of the launcher: tray tip, application name, desktop entry name")
set(LAUNCHER_VERSION "100006" CACHE STRING
    "The launcher's own version number; the next launcher update is published as <name><version + 1>")
set(LAUNCHER_TELEMETRY_HOST "127.0.0.1" CACHE STRING
    "Host of the launch-step telemetry server (port 8082)")
set(LAUNCHER_REPORT_HOST "127.0.0.1" CACHE STRING
    "Host of the report server (UDP port 34344)")
set(LAUNCHER_REPORT_PASSWORD "Wq7tLm2ZpR4cYx8K" CACHE STRING
    "Connection password of the report server")
set(LAUNCHER_CONTENT_PUBLIC_KEY "" CACHE STRING
    "Hex Ed25519 public key that signs the channel's manifests and launcher updates; empty: content is unsigned")
set(LAUNCHER_CONTENT_PUBLIC_KEY_FILE "" CACHE FILEPATH
    "File holding the hex public key; read at configure time when LAUNCHER_CONTENT_PUBLIC_KEY is empty")

# Bounds on the content downloads: a transfer whose average rate stays below the minimum
# for the stall window ends (and is tried again after a growing wait); one update run
# spends at most the budget on its transfers. A run cut short resumes where it stopped.
set(LAUNCHER_DOWNLOAD_MIN_RATE 1024 CACHE STRING
    "Minimum average rate of a download, bytes per second, over the stall window")
set(LAUNCHER_DOWNLOAD_STALL_SECONDS 30 CACHE STRING
    "Stall window of a download, seconds")
set(LAUNCHER_UPDATE_BUDGET_MINUTES 180 CACHE STRING
    "Time one update run may spend on its downloads, minutes")
foreach(_setting LAUNCHER_DOWNLOAD_MIN_RATE LAUNCHER_DOWNLOAD_STALL_SECONDS LAUNCHER_UPDATE_BUDGET_MINUTES)
  if(NOT ${_setting} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${_setting} must be a positive whole number, not '${${_setting}}'")
  endif()
endforeach()

option(LAUNCHER_DEMO_CONTENT_KEY
  "Without a content key of the channel, make a key pair for the demo edition in the build folder (demo-keys/)" ON)

if(NOT LAUNCHER_CONTENT_PUBLIC_KEY AND NOT LAUNCHER_CONTENT_PUBLIC_KEY_FILE AND LAUNCHER_DEMO_CONTENT_KEY)
  # The demo edition signs its content with a key pair of its own, made once per build
  # folder and never committed: demo-keys/content.secret (for launcher-publish) and
  # demo-keys/content.public (compiled in below).
  set(_keys ${PROJECT_BINARY_DIR}/demo-keys)
  file(MAKE_DIRECTORY ${_keys})
  try_run(_keygen_run _keygen_compile ${PROJECT_BINARY_DIR}/demo-keys/keygen
    ${CMAKE_CURRENT_LIST_DIR}/DemoKeygen.c
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${SODIUM_INCLUDE_DIRS}"
    LINK_LIBRARIES ${SODIUM_LINK_LIBRARIES}
    COMPILE_OUTPUT_VARIABLE _keygen_output
    ARGS ${_keys}/content.secret ${_keys}/content.public)
  if(NOT _keygen_compile OR NOT _keygen_run EQUAL 0)
    message(FATAL_ERROR "cannot make the demo content key pair: ${_keygen_output}")
  endif()
  set(LAUNCHER_DEMO_SECRET_KEY_FILE ${_keys}/content.secret)
  set(_key_file ${_keys}/content.public)
else()
  set(_key_file "${LAUNCHER_CONTENT_PUBLIC_KEY_FILE}")
endif()

if(NOT LAUNCHER_CONTENT_PUBLIC_KEY AND _key_file
   AND EXISTS "${_key_file}")
  file(STRINGS "${_key_file}" _key LIMIT_COUNT 1)
  string(STRIP "${_key}" LAUNCHER_CONTENT_PUBLIC_KEY_EFFECTIVE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_key_file}")
else()
  set(LAUNCHER_CONTENT_PUBLIC_KEY_EFFECTIVE "${LAUNCHER_CONTENT_PUBLIC_KEY}")
endif()

set(LAUNCHER_ALLOWED_ORIGINS "" CACHE STRING
    "Origins besides the start page's own whose pages may drive the launcher (bridge calls, app:// commands, the game check), separated by spaces, e.g. \"https://example.com https://login.example.com\"")

# The edition's identity settings are checked here, so that a wrong value stops the
# configure instead of building a launcher that cannot update itself.
if(NOT LAUNCHER_VERSION MATCHES "^[1-9][0-9]*$" OR LAUNCHER_VERSION GREATER 2147483646)
  message(FATAL_ERROR "LAUNCHER_VERSION must be a whole number from 1 to 2147483646, not '${LAUNCHER_VERSION}'")
endif()
if(LAUNCHER_CHANNEL_NAME STREQUAL "" OR LAUNCHER_CHANNEL_NAME MATCHES "[/\\\"\n]|^\\.")
  message(FATAL_ERROR "LAUNCHER_CHANNEL_NAME must be a non-empty name without / \\ \" or a leading dot (the report server makes a folder of it)")
endif()
if(LAUNCHER_TITLE STREQUAL "" OR LAUNCHER_TITLE MATCHES "[/\n]")
  message(FATAL_ERROR "LAUNCHER_TITLE must be non-empty and hold no / or line break (the desktop entry is named after it)")
endif()
# Each mirror is a folder of an http(s) server, as the resource base is.
string(REGEX REPLACE "[, \t\n]+" ";" _mirrors "${LAUNCHER_RESOURCE_MIRRORS}")
foreach(_mirror IN LISTS _mirrors)
  if(_mirror STREQUAL "")
    continue()
  endif()
  if(NOT _mirror MATCHES "^https?://[^/\"\\]+(/[^\"\\]*)?/$")
    message(FATAL_ERROR "LAUNCHER_RESOURCE_MIRRORS: '${_mirror}' is not an http(s) folder ending with / (the list is separated by commas or spaces)")
  endif()
endforeach()
list(JOIN _mirrors " " LAUNCHER_RESOURCE_MIRRORS_LITERAL)
string(STRIP "${LAUNCHER_RESOURCE_MIRRORS_LITERAL}" LAUNCHER_RESOURCE_MIRRORS_LITERAL)

# These texts go into C++ string literals: escape what would end or bend a literal.
foreach(_setting LAUNCHER_HOME_URL LAUNCHER_CHANNEL_NAME LAUNCHER_TITLE LAUNCHER_ALLOWED_ORIGINS)
  string(REPLACE "\\" "\\\\" _escaped "${${_setting}}")
  string(REPLACE "\"" "\\\"" _escaped "${_escaped}")
  string(REPLACE "\n" "\\n" _escaped "${_escaped}")
  set(${_setting}_LITERAL "${_escaped}")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/ChannelSettings.h.in
               ${PROJECT_BINARY_DIR}/generated/ChannelSettings.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)

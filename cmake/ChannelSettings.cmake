# Settings of the channel edition being built. They are compiled into the channel object
# (Code/LauncherPX) through the generated header ChannelSettings.h; an operator building
# their own edition sets them on the cmake command line (-DLAUNCHER_RESOURCE_BASE_URL=...).
# The defaults point at 127.0.0.1 so that the demo edition works offline.

set(LAUNCHER_RESOURCE_BASE_URL "http://127.0.0.1:8080/px/" CACHE STRING
    "Resource server folder of the channel; ends with /")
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

if(NOT LAUNCHER_CONTENT_PUBLIC_KEY AND LAUNCHER_CONTENT_PUBLIC_KEY_FILE
   AND EXISTS "${LAUNCHER_CONTENT_PUBLIC_KEY_FILE}")
  file(STRINGS "${LAUNCHER_CONTENT_PUBLIC_KEY_FILE}" _key LIMIT_COUNT 1)
  string(STRIP "${_key}" LAUNCHER_CONTENT_PUBLIC_KEY_EFFECTIVE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LAUNCHER_CONTENT_PUBLIC_KEY_FILE}")
else()
  set(LAUNCHER_CONTENT_PUBLIC_KEY_EFFECTIVE "${LAUNCHER_CONTENT_PUBLIC_KEY}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/ChannelSettings.h.in
               ${PROJECT_BINARY_DIR}/generated/ChannelSettings.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)

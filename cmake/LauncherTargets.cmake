# Helpers that every module's CMakeLists.txt uses, so that modules stay independent of
# each other: a module only names its sources and the libraries it needs.

set(LAUNCHER_SOURCE_ROOTS
    ${PROJECT_SOURCE_DIR}/Code/LauncherShared
    ${PROJECT_SOURCE_DIR}/Code)

option(LAUNCHER_WERROR "Treat compiler warnings as errors" OFF)
set(LAUNCHER_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  # GCC 12 at -O3 reports "literal" + std::string as an overlapping copy (a known false
  # -Wrestrict positive inside libstdc++), which would break the release build.
  list(APPEND LAUNCHER_WARNINGS -Wno-restrict)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND CMAKE_BUILD_TYPE STREQUAL "Release")
  # GCC 12 at -O3 also reports std::vector::insert of a few bytes into a fresh vector as
  # writing past its end (a known false -Wstringop-overflow positive inside libstdc++).
  list(APPEND LAUNCHER_WARNINGS -Wno-stringop-overflow)
endif()
if(LAUNCHER_WERROR)
  list(APPEND LAUNCHER_WARNINGS -Werror)
endif()

if(LAUNCHER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LAUNCHER_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(LAUNCHER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LAUNCHER_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every folder below DIR that holds a CMakeLists.txt, in name order. A folder
# without one is searched further down; a folder with one decides about its children.
function(launcher_add_subdirectories dir)
  get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${dir}/${child})
    if(NOT IS_DIRECTORY ${path})
      continue()
    endif()
    if(EXISTS ${path}/CMakeLists.txt)
      add_subdirectory(${path})
    else()
      launcher_add_subdirectories(${path})
    endif()
  endforeach()
endfunction()

function(_launcher_common_target_settings target)
  target_compile_options(${target} PRIVATE ${LAUNCHER_WARNINGS})
  target_include_directories(${target} PUBLIC ${LAUNCHER_SOURCE_ROOTS})
endfunction()

# The core must stay free of Qt: refuse any Qt include in its sources and headers, and
# any Qt library among its dependencies. The core's targets also never see Qt's include
# folders, so an include slipped in later fails to compile.
function(_launcher_refuse_qt target dir deps)
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^Qt")
      message(FATAL_ERROR "core library ${target} may not depend on ${dep}")
    endif()
  endforeach()
  file(GLOB files ${dir}/*.h ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.cc)
  foreach(f IN LISTS files)
    file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z]+|Qt[A-Za-z]*/)")
    if(hits)
      message(FATAL_ERROR "core file ${f} includes a Qt header: ${hits}")
    endif()
  endforeach()
endfunction()

# launcher_core_library(name SOURCES ... [DEPS ...])
# A GUI-free static library of the core. All core libraries together form LauncherCore.
function(launcher_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _launcher_refuse_qt(${name} ${CMAKE_CURRENT_SOURCE_DIR} "${ARG_DEPS}")
  add_library(${name} STATIC ${ARG_SOURCES})
  _launcher_common_target_settings(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY LAUNCHER_CORE_LIBRARIES ${name})
endfunction()

# launcher_ui_library(name SOURCES ... [DEPS ...]) - a Qt library of the ui layer.
function(launcher_ui_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  _launcher_common_target_settings(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# launcher_executable(name SOURCES ... [DEPS ...] [QT]) - a program (app or tool).
function(launcher_executable name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
  _launcher_common_target_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# launcher_add_test(name LABELS l1 [l2] SOURCES ... [DEPS ...] [QT] [GUI] [TIMEOUT s]
#                   [ENVIRONMENT VAR=value ...])
# A GoogleTest executable; every test case becomes a CTest test carrying LABELS (set on
# the test's folder, so tests of one folder share their labels).
# QT links Qt and gives the test an offscreen platform; GUI marks a test that needs a real
# X display (the test command runs it under Xvfb) and gives it the label "gui".
function(launcher_add_test name)
  cmake_parse_arguments(ARG "QT;GUI" "TIMEOUT" "LABELS;SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABELS)
    message(FATAL_ERROR "test ${name} needs LABELS naming its subsystem")
  endif()
  if((ARG_QT OR ARG_GUI) AND NOT LAUNCHER_UI)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  _launcher_common_target_settings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Support)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT "${ARG_SOURCES}" MATCHES "main\\.cpp")
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # Tests find the source and build folders through these macros.
  target_compile_definitions(${name} PRIVATE
    LAUNCHER_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LAUNCHER_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_QT OR ARG_GUI)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  endif()
  set(env ${ARG_ENVIRONMENT})
  set(labels ${ARG_LABELS})
  if(ARG_GUI)
    list(APPEND labels gui)
  elseif(ARG_QT)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  if(NOT env)
    set(env "LAUNCHER_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
  # gtest_discover_tests flattens list values inside PROPERTIES (only a list's first item
  # survives), so a test takes one environment entry, and the labels are set on the
  # test's folder, which CTest gives to every test in it.
  list(LENGTH env envCount)
  if(envCount GREATER 1)
    message(FATAL_ERROR "test ${name}: one ENVIRONMENT entry at most (got ${env})")
  endif()
  set_property(DIRECTORY APPEND PROPERTY LABELS ${labels})
  # tests_<label> builds every test executable of that label (the sanitizer stages of the
  # test command build only what they run).
  foreach(label IN LISTS labels)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${name})
  endforeach()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# launcher_add_fuzzer(name SOURCES ... [DEPS ...]) - a libFuzzer target, built only in the
# fuzz build (LAUNCHER_FUZZ, clang). The test command runs each one briefly.
function(launcher_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT LAUNCHER_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  _launcher_common_target_settings(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY LAUNCHER_FUZZERS ${name})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# Called once at the end of the top-level file: LauncherCore links every core library.
function(launcher_finish_core)
  get_property(libs GLOBAL PROPERTY LAUNCHER_CORE_LIBRARIES)
  add_library(LauncherCore INTERFACE)
  target_link_libraries(LauncherCore INTERFACE ${libs})
  get_property(fuzzers GLOBAL PROPERTY LAUNCHER_FUZZERS)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "${fuzzers}")
endfunction()

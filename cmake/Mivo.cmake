# Shared build settings and helpers for every module.

# Resource failures on demand (platform/win32/faults.h), in the test build only.
option(MIVO_FAULTS "Count the calls that take memory, threads and files, and fail the one a test arms" ${MIVO_SANITIZE})

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
# One flag set for every configuration: float results must not depend on the build.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "")
add_compile_options(-O2 -Wall -Wextra -ffp-contract=off)

set(MIVO_BIN ${CMAKE_BINARY_DIR}/bin)
# Every test program runs through it: see the script.
set(MIVO_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/testing/leak-check-retry)
# The sanitizers' settings of every test entry (its child processes inherit them): every report stops the test, and
# the leak check is on, leaving out only the system libraries' leaks testing/lsan-suppressions.txt names.
set(MIVO_SANITIZER_ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan-suppressions.txt;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
# Where the test entries' scratch folders lie. The tests name their files in log lines and in paths whose lengths
# have fixed limits (a log line of 264 bytes, a path of 263), so the scratch folder must not take its length from
# wherever the tree was checked out: the build's own folder where it is short, else a folder of this build's own in
# the temporary folder.
set(MIVO_SCRATCH_ROOT ${CMAKE_BINARY_DIR}/scratch)
string(LENGTH "${MIVO_SCRATCH_ROOT}" scratch_length)
if(MIVO_TESTS AND scratch_length GREATER 64)
  string(SHA1 tree_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING ${tree_hash} 0 12 tree_hash)
  set(MIVO_SCRATCH_ROOT /tmp/mivo-scratch-${tree_hash})
  message(STATUS "Test scratch folders: ${MIVO_SCRATCH_ROOT} (the build's folder is too deep for the tests' paths)")
endif()

# The environment of every test entry: its scratch folder with a registry of its own, the built programs' folder,
# headless, thread priorities recorded rather than applied, the sanitizers' settings.
function(mivo_test_environment out scratch)
  set(${out} "MIVO_TEST_SCRATCH=${scratch};MIVO_REGISTRY=${scratch}/registry.txt;MIVO_BIN=${MIVO_BIN};MIVO_UI=headless;MIVO_PRIORITIES=recorded;${MIVO_SANITIZER_ENV}" PARENT_SCOPE)
endfunction()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${MIVO_BIN})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${MIVO_BIN})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# Everything finds its neighbours in bin/ wherever the tree is moved.
set(CMAKE_BUILD_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN")

# The sanitizer build keeps only line tables: its reports name files and lines, and full debug information
# would cost a fifth of its build time. GCC's `undefined` leaves out float-cast-overflow (a double truncated to
# an integer it cannot hold), which much of the pixel and timing code could meet; every report stops the test.
if(MIVO_SANITIZE)
  add_compile_options(-g1 -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(MIVO_TSAN)
  # The thread-checking build (scripts/tsan): every object instrumented, so a race inside the platform's
  # runtime or a filter shows as well as one in the code a test calls.
  add_compile_options(-g1 -fsanitize=thread)
  add_link_options(-fsanitize=thread)
else()
  add_compile_options(-g)
endif()
# Every shared library names each library it uses: one that forgot one fails to link here, where it would otherwise
# build, pass every in-process test (the test programs load the codec libraries at start) and then fail to load in the
# program. GCC links the sanitizer runtimes into shared libraries too (test, tsan), so their references are resolved;
# the fuzz build (clang) puts its sanitizer and coverage runtimes in the executables only, its shared libraries keep
# those references open by design, and it is left out: it links the same libraries the other builds prove whole.
if(NOT MIVO_FUZZ)
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,-z,defs")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,-z,defs")
endif()
# The fuzz build (clang): every object carries the fuzzer's coverage and the sanitizers, so a target sees
# the code it drives, not only its own driver. Only the fuzz targets link libFuzzer itself.
if(MIVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
endif()

include_directories(${PROJECT_SOURCE_DIR})

if(MIVO_TESTS)
  find_package(GTest REQUIRED)
endif()

# mivo_deliverable(NAME SOURCES ...): a shared object named NAME.so in bin/, no lib prefix.
function(mivo_deliverable name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
endfunction()

# The sanitizer runtimes misread a thread-local block that the loader allocates for a library loaded by dlopen when
# the block starts 16 bytes past a page, and the leak check then crashes at exit ("Tracer caught signal 11"). The
# filter libraries are loaded by dlopen and bring in the codec and display libraries, whose thread-locals would take
# such blocks: test and fuzz programs load those libraries when they start instead, where their thread-locals take
# room in the static block, and the project's own shared libraries, which the filter libraries bring in too, keep
# their thread-locals in the static block wherever they are loaded (mivo_static_tls).
if(MIVO_TESTS OR MIVO_FUZZ)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MIVO_AT_START REQUIRED IMPORTED_TARGET GLOBAL
                    libavformat libavcodec libavutil libswscale libswresample twolame sdl2)
endif()
function(mivo_static_tls name)
  target_compile_options(${name} PRIVATE -ftls-model=initial-exec)
endfunction()
function(mivo_load_at_start name)
  target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  target_link_libraries(${name} PRIVATE PkgConfig::MIVO_AT_START)
endfunction()

# mivo_fuzz(NAME SOURCES a.cpp ... LIBS x ... CORPUS dir [REPLAY dir ...] [DEFINES d ...] [DEPENDS t ...]): one
# libFuzzer entry point (LLVMFuzzerTestOneInput) and its seed corpus in the tree. The fuzz build makes it a fuzzer in
# fuzzers/ and lists it for scripts/fuzz; the test build replays every seed once through the same entry point under
# the sanitizers, as the ctest entry fuzz_replay_NAME, then every file of the REPLAY folders (past findings, which
# need not reach the code). Both first check that every seed reaches the target's code (testing/fuzz_seeds.h).
function(mivo_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;DEFINES;DEPENDS;REPLAY" ${ARGN})
  list(APPEND F_SOURCES ${PROJECT_SOURCE_DIR}/testing/fuzz_seeds.cpp)
  list(APPEND F_DEFINES "MIVO_FUZZ_SEEDS=\"${F_CORPUS}\"" "MIVO_FUZZ_TARGET=\"${name}\"")
  if(MIVO_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    mivo_load_at_start(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name} ${F_CORPUS}\n")
  elseif(MIVO_TESTS)
    set(test fuzz_replay_${name})
    set(name ${name}_replay)
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/testing/fuzz_replay.cpp)
    mivo_load_at_start(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(scratch ${MIVO_SCRATCH_ROOT}/${test})
    add_test(NAME ${test} COMMAND ${MIVO_TEST_LAUNCHER} $<TARGET_FILE:${name}> ${F_REPLAY})
    set(timeout 120)
    if(MIVO_TSAN)
      set(timeout 480)
    endif()
    mivo_test_environment(env ${scratch})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${env}")
  else()
    return()
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_definitions(${name} PRIVATE ${F_DEFINES})
  if(F_DEPENDS)
    add_dependencies(${name} ${F_DEPENDS})
  endif()
endfunction()

# mivo_test(NAME SOURCES a.cpp ... LIBS x y ... [TIMEOUT s] [LABELS l]): one GoogleTest
# executable, one ctest entry. Tests run in their own temporary registry and scratch folder.
function(mivo_test name)
  if(NOT MIVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test code is assertions and set-up; the work it drives lives in the libraries, built at -O2.
  # Unoptimised, the test sources compile in a third of the time.
  target_compile_options(${name} PRIVATE -O0)
  # Every test source starts with the test framework's header: the first test target parses it once and
  # the others reuse that (a target whose flags differ falls back to the header itself).
  get_property(pch_owner GLOBAL PROPERTY MIVO_TEST_PCH_OWNER)
  if(pch_owner)
    target_precompile_headers(${name} REUSE_FROM ${pch_owner})
  else()
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
    set_property(GLOBAL PROPERTY MIVO_TEST_PCH_OWNER ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} mivo_testing GTest::gtest GTest::gtest_main pthread)
  mivo_load_at_start(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${MIVO_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(MIVO_TSAN)
    # Instrumented threads run several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  mivo_test_environment(env ${MIVO_SCRATCH_ROOT}/${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${env}")
endfunction()

# mivo_test_entry(NAME PROGRAM test-executable FILTER gtest-filter [ENV VAR=value ...] [APPLIED_PRIORITIES]): one
# more ctest entry that runs some of a test executable's tests, in a scratch folder and registry of its own as
# mivo_test's entries do (APPLIED_PRIORITIES: thread priorities applied to the threads, not recorded). Tests that
# together outlast one entry's time limit on a loaded machine are spread over entries so.
function(mivo_test_entry name)
  cmake_parse_arguments(E "APPLIED_PRIORITIES" "PROGRAM;FILTER" "ENV" ${ARGN})
  mivo_test_environment(env ${MIVO_SCRATCH_ROOT}/${name})
  if(E_APPLIED_PRIORITIES)
    list(REMOVE_ITEM env "MIVO_PRIORITIES=recorded")
  endif()
  set(timeout 600)
  if(MIVO_TSAN)
    math(EXPR timeout "${timeout} * 4")
  endif()
  add_test(NAME ${name} COMMAND ${MIVO_TEST_LAUNCHER} $<TARGET_FILE:${E_PROGRAM}>)
  set(env "GTEST_FILTER=${E_FILTER}" ${E_ENV} ${env})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${env}")
endfunction()

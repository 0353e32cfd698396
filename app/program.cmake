# The converter program mivo: start-up, main window, queue driver and settings live in a library
# that the tests drive headless; the program itself is main() over it.
foreach(part mivo_app_graph mivo_app_skin mivo_app_filedialogs mivo_app_choices)
  if(NOT TARGET ${part})
    message(STATUS "mivo is not built: ${part} is missing")
    return()
  endif()
endforeach()
add_library(mivo_app_shell STATIC settings.cpp startup.cpp mainwnd.cpp about.cpp queue.cpp graph_binding.cpp
                           signals.cpp)
target_link_libraries(mivo_app_shell PUBLIC mivo_app_graph mivo_app_filedialogs mivo_app_choices mivo_app_skin
                                            mivo_app_log mivo_dshow mivo_com mivo_ui mivo_win32)

add_executable(mivo main.cpp)
target_link_libraries(mivo PRIVATE mivo_app_shell)

# The program's tests take the single-copy mutex: never two of them at once.
mivo_test(app_program_tests SOURCES tests/program_test.cpp LIBS mivo_app_shell)
if(TARGET app_program_tests)
  add_dependencies(app_program_tests mivo quartz qmedia qdv oxelAudio oxelVideo oxelEncode vfwcodecs SampleRater
                   regsvr eio_fs)
  set_tests_properties(app_program_tests PROPERTIES RESOURCE_LOCK mivo_single_copy)
  set_property(TEST app_program_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-*RealGraphs*")
  # The conversions through the real graph layer run as entries of their own. Those that fail files on purpose
  # (cut, refused, unwritable, undecodable) are one entry, the others another: together they outlast one entry's
  # time limit on a loaded machine.
  set(failing "*RealGraphsFailASource*:*RealGraphsCloseOnSignals*:*RealGraphsRefuse*:*RealGraphsFailedWrites*:*RealGraphsRemove*:*RealGraphsSayWhy*:*RealGraphsFileSizeLimit*")
  mivo_test_entry(app_program_convert_tests PROGRAM app_program_tests
                  FILTER "*RealGraphs*-*IdleNice*:*CouldNotBeRead*:RealGraphsChild.*:${failing}")
  mivo_test_entry(app_program_failure_tests PROGRAM app_program_tests FILTER "${failing}")
  # Sources whose reads fail, served by a file system of the test's own: an entry of its own, since it converts
  # every container once more.
  mivo_test_entry(app_program_read_error_tests PROGRAM app_program_tests FILTER "*CouldNotBeRead*")
  # The conversion that shows its threads at the idle class's nice value: priorities applied, in a process of
  # its own, since nothing brings a thread back from nice 19 without privilege.
  mivo_test_entry(app_program_priority_tests PROGRAM app_program_tests FILTER "*IdleNice*" APPLIED_PRIORITIES)
  set_tests_properties(app_program_convert_tests app_program_failure_tests app_program_read_error_tests
                       app_program_priority_tests PROPERTIES RESOURCE_LOCK mivo_single_copy)
endif()

# The program on queues of files that meet trouble, many queues in one process: resource failures on every road
# (tests/fault_sweep_test.cpp) and damaged sources on every target (tests/damage_table_test.cpp), each a short run
# here and a long one on demand (scripts/fault-sweep, scripts/damage-table).
if(MIVO_FAULTS)
  mivo_test(app_robustness_tests SOURCES tests/fault_sweep_test.cpp tests/damage_table_test.cpp
    LIBS mivo_app_shell mivo_fault_hooks)
  if(TARGET app_robustness_tests)
    add_dependencies(app_robustness_tests quartz qmedia qdv oxelAudio oxelVideo oxelEncode vfwcodecs SampleRater
                     regsvr)
    set_property(TEST app_robustness_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=FaultSweep.*")
    mivo_test_entry(app_damage_table_tests PROGRAM app_robustness_tests FILTER "DamageTable.*")
    set_tests_properties(app_robustness_tests app_damage_table_tests PROPERTIES RESOURCE_LOCK mivo_single_copy)
  endif()
endif()

# The video targets through the program's graph layer with the installed stand-ins, checked with ffprobe/ffmpeg.
mivo_test(app_video_targets_tests SOURCES tests/video_targets_test.cpp LIBS mivo_app_shell)
if(TARGET app_video_targets_tests)
  add_dependencies(app_video_targets_tests quartz qmedia qdv oxelAudio oxelVideo oxelEncode vfwcodecs SampleRater regsvr)
endif()
# What a player sees of the converter's outputs: time stamps, picture shapes, AVI indexes, sound levels.
mivo_test(app_player_outputs_tests SOURCES tests/player_outputs_test.cpp LIBS mivo_app_shell)
if(TARGET app_player_outputs_tests)
  add_dependencies(app_player_outputs_tests quartz qmedia qdv oxelAudio oxelVideo oxelEncode vfwcodecs SampleRater regsvr)
  # The outputs' time lines (stamps, rates, gaps, streams that start apart) run as an entry of their own, beside the
  # rest: together they outlast one entry's time limit on a loaded machine.
  set(timing "*WhateverItsStamps*:*AcrossALongGap*:*StartApart*:*AbsurdAviHeaders*:*HeaderRates*")
  set_property(TEST app_player_outputs_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${timing}")
  mivo_test_entry(app_player_timing_tests PROGRAM app_player_outputs_tests FILTER "${timing}")
endif()

# The time-line cases on every video target and road: the first entry makes the sources, then one entry a road
# converts them, the roads side by side.
mivo_test(app_time_line_tests SOURCES tests/time_line_test.cpp LIBS mivo_app_shell)
if(TARGET app_time_line_tests)
  add_dependencies(app_time_line_tests quartz qmedia oxelAudio oxelVideo oxelEncode vfwcodecs SampleRater regsvr)
  set(media ${MIVO_SCRATCH_ROOT}/app_time_line_media)
  set_property(TEST app_time_line_tests APPEND PROPERTY ENVIRONMENT
               "GTEST_FILTER=TimeLineSources.*;MIVO_TIME_LINE_MEDIA=${media}")
  set_tests_properties(app_time_line_tests PROPERTIES FIXTURES_SETUP app_time_line_media)
  foreach(road Mpeg2 Mpeg1 Dv Mpeg4 Copy)
    string(TOLOWER ${road} name)
    set(name app_time_line_${name}_tests)
    mivo_test_entry(${name} PROGRAM app_time_line_tests FILTER "Roads/TimeLines.*/${road}"
                    ENV "MIVO_TIME_LINE_MEDIA=${media}")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED app_time_line_media)
  endforeach()
endif()

# Sources of generated structures on every video target: the rows and the fixed seeds, entries of their own, side
# by side (scripts/structures draws random seeds on demand).
mivo_test(app_structures_tests SOURCES tests/source_structures_test.cpp LIBS mivo_app_shell)
if(TARGET app_structures_tests)
  add_dependencies(app_structures_tests quartz qmedia qdv oxelAudio oxelVideo oxelEncode vfwcodecs SampleRater regsvr)
  target_compile_definitions(app_structures_tests PRIVATE MIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(media ${MIVO_SCRATCH_ROOT}/app_structures_media)
  set_property(TEST app_structures_tests APPEND PROPERTY ENVIRONMENT
               "GTEST_FILTER=Structures.Rows;MIVO_STRUCTURE_MEDIA=${media}")
  mivo_test_entry(app_structures_seeds_tests PROGRAM app_structures_tests FILTER "Structures.Seeds"
                  ENV "MIVO_STRUCTURE_MEDIA=${media}")
  mivo_test_entry(app_structures_later_seeds_tests PROGRAM app_structures_tests FILTER "Structures.LaterSeeds"
                  ENV "MIVO_STRUCTURE_MEDIA=${media}")
  mivo_test_entry(app_structures_last_seeds_tests PROGRAM app_structures_tests FILTER "Structures.LastSeeds"
                  ENV "MIVO_STRUCTURE_MEDIA=${media}")
endif()

find_package(SDL2 REQUIRED)
# Under a virtual X server: the window through the SDL2 back end and a clicked WAV -> MP3 conversion.
find_package(X11 REQUIRED)
mivo_test(app_program_display_tests SOURCES tests/display_test.cpp tests/desktop_chaos_test.cpp
  tests/program_display.cpp ../platform/ui/tests/x11_desktop.cpp LIBS mivo_app_shell SDL2::SDL2 X11::X11)
if(TARGET app_program_display_tests)
  add_dependencies(app_program_display_tests quartz qmedia qdv oxelAudio oxelVideo oxelEncode vfwcodecs SampleRater regsvr)
  set_tests_properties(app_program_display_tests PROPERTIES RESOURCE_LOCK mivo_single_copy)
  # The windowed program's runs under each window manager are entries of their own (the bare X server's stay with
  # the other display tests): together they outlast one entry's time limit on a loaded machine.
  set_property(TEST app_program_display_tests APPEND PROPERTY ENVIRONMENT "MIVO_DISPLAY_DESKTOP=bare"
               "GTEST_FILTER=-DesktopChaos.*")
  foreach(desktop openbox fluxbox)
    mivo_test_entry(app_program_display_${desktop}_tests PROGRAM app_program_display_tests
                    FILTER "ProgramDisplay.UnderXvfb" ENV "MIVO_DISPLAY_DESKTOP=${desktop}")
    set_tests_properties(app_program_display_${desktop}_tests PROPERTIES RESOURCE_LOCK mivo_single_copy)
  endforeach()
  # The desktop in chaos: the fixed seeds (scripts/desktop-chaos runs random ones on demand).
  mivo_test_entry(app_desktop_chaos_tests PROGRAM app_program_display_tests FILTER "DesktopChaos.*")
endif()

mivo_fuzz(settings_fuzz SOURCES fuzz/settings_fuzz.cpp LIBS mivo_app_shell CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)

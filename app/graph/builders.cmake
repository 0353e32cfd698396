# The graph layer: shared graph routines, source graph, graph control, the WAV and MP3 builders.
add_library(mivo_app_graph STATIC
  graph_utils.cpp
  source_graph.cpp
  graph_control.cpp
  builders.cpp
  video_analysis.cpp
  mpeg_builder.cpp
  avi_builders.cpp
  failure_causes.cpp
)
target_link_libraries(mivo_app_graph PUBLIC mivo_app_log mivo_app_filedialogs mivo_dshow mivo_com mivo_ui)

# Graph routines, source-graph choices and graph control on graphs of small test filters.
mivo_test(app_graph_tests SOURCES
  tests/graph_utils_test.cpp
  tests/test_graph_filters.cpp
  LIBS mivo_app_graph)
# The test filters as a COM server beside the test programs (never in bin/, so never registered for use).
if(MIVO_TESTS)
  add_library(app_graph_test_filters MODULE tests/test_filter_library.cpp tests/test_graph_filters.cpp)
  target_link_libraries(app_graph_test_filters PRIVATE mivo_dshow mivo_dshow_entry)
  set_target_properties(app_graph_test_filters PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(app_graph_tests quartz regsvr app_graph_test_filters)
endif()

# Whole conversions with the audio stand-ins and the resampler, checked with ffprobe/ffmpeg.
mivo_test(app_graph_convert_tests SOURCES tests/convert_test.cpp LIBS mivo_app_graph)
if(TARGET app_graph_convert_tests)
  add_dependencies(app_graph_convert_tests quartz qmedia oxelAudio SampleRater regsvr)
endif()

# The source graph's picks among the video-road stand-ins.
mivo_test(app_graph_source_tests SOURCES tests/source_pick_test.cpp LIBS mivo_app_graph)
if(TARGET app_graph_source_tests)
  add_dependencies(app_graph_source_tests quartz qmedia oxelAudio oxelVideo regsvr)
endif()

# The video analysis and the scaler setup of the video targets.
mivo_test(app_graph_video_tests SOURCES tests/video_analysis_test.cpp LIBS mivo_app_graph)

# The video compressor list and the file and folder dialogs.
add_library(mivo_app_filedialogs STATIC dialogs.cpp)
target_link_libraries(mivo_app_filedialogs PUBLIC mivo_dshow mivo_com mivo_ui mivo_win32)

mivo_test(app_dialogs_tests SOURCES tests/dialogs_test.cpp LIBS mivo_app_filedialogs)
if(MIVO_TESTS)
  add_dependencies(app_dialogs_tests quartz regsvr)
endif()

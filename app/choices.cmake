# The choice dialogs (TV standard, audio stream), the language table and the DVD information file
# reader.
add_library(mivo_app_choices STATIC choices.cpp)
target_link_libraries(mivo_app_choices PUBLIC mivo_app_skin mivo_app_log mivo_ui mivo_win32)

mivo_test(app_choices_tests SOURCES tests/choices_test.cpp LIBS mivo_app_choices)

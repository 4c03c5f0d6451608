# The frame expression language: expressions against frames, and mistakes.
zorvan_add_test(frame_expr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_expr_test.cpp
  LIBS zorvan_expr)

# decode --where and convert --where as processes against a reference
# evaluation in Python on random frames; the mistakes' exit and message.
if(NOT WIN32)
  find_program(ZORVAN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME cli_where_test
    COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/cli_where_test.py
      $<TARGET_FILE:zorvan>)
  set_tests_properties(cli_where_test PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
  # monitor --trigger against the simulator's numbered flood: each round's
  # file holds its window of frames, gapless.
  add_test(NAME cli_trigger_test
    COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/cli_trigger_test.py
      $<TARGET_FILE:zorvan> $<TARGET_FILE:zorvan-adapter-sim>)
  set_tests_properties(cli_trigger_test PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
endif()

# Recording trigger rounds on frames with their own times.
zorvan_add_test(recording_trigger_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_trigger_test.cpp
  LIBS zorvan_expr)

# The trace's filter in steps and continued runs, and its find.
zorvan_add_test(trace_filter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_filter_test.cpp
  LIBS zorvan_expr)

# The window's recording in trigger rounds through the recorder: each
# round's file, the marks, and the choices refused.
zorvan_add_test(trigger_recording_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/trigger_recording_test.cpp
  LIBS zorvan_expr LABELS thread)
# The Trace tab's highlight rules: the kept line, first match wins, rows
# anywhere against every frame from the first.
zorvan_add_test(trace_highlight_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_highlight_test.cpp
  LIBS zorvan_expr)
# The Trace tab's signal pane, its text for a frame.
zorvan_add_test(trace_signal_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_signal_lines_test.cpp LIBS zorvan_expr)

# The DBC core: reader, signal decoding and encoding.
zorvan_add_test(dbc_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbc_reader_test.cpp
  LIBS zorvan_dbc)
zorvan_add_test(dbc_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbc_codec_test.cpp
  LIBS zorvan_dbc)
# J1939 parameter groups matched by group number.
zorvan_add_test(dbc_j1939_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbc_j1939_test.cpp
  LIBS zorvan_dbc)
zorvan_add_test(dbc_compose_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbc_compose_test.cpp
  LIBS zorvan_dbc)
# The Signals tab's rows, filter and plotted samples (no Qt).
zorvan_add_test(signal_watch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/signal_watch_test.cpp
  LIBS zorvan_signals)
if(NOT WIN32)  # the simulator's bus is built on POSIX only
  zorvan_add_test(dbc_demo_network_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbc_demo_network_test.cpp
    LIBS zorvan_dbc zorvan_sim_core)
endif()

# zorvan dbc and decode as processes; canmatrix (Debian's python3) decodes the
# same frames independently (the Linux build).
if(NOT WIN32)
  find_program(ZORVAN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME dbc_decode_test
    COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/dbc_decode_test.py
      $<TARGET_FILE:zorvan>)
  set_tests_properties(dbc_decode_test PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
endif()

# The plot: sample rings, min/max reduction and axis numbers (no Qt), and
# the plot window (offscreen).
zorvan_add_test(plot_series_test SOURCES plot_series_test.cpp LIBS zorvan_plot)
zorvan_add_test(plot_axis_test SOURCES plot_axis_test.cpp LIBS zorvan_plot zorvan_dbc)
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(plot_window_test SOURCES plot_window_test.cpp LIBS zorvan_plot_ui Qt6::Test)
endif()

# The poll tick, the connection core and the shell's Qt-free pieces, then the
# main window (against memory ports and pseudo-terminals, offscreen).
zorvan_add_test(poll_loop_test SOURCES poll_loop_test.cpp LIBS zorvan_app_core)
zorvan_add_test(connection_test SOURCES connection_test.cpp LIBS zorvan_app_core zorvan_sim_core)
zorvan_add_test(offline_session_test SOURCES offline_session_test.cpp LIBS zorvan_app_core)
# On Windows the test program carries the version resource the window's has.
zorvan_add_test(shell_core_test SOURCES shell_core_test.cpp ${ZORVAN_VERSION_RC}
  LIBS zorvan_shell_core)
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(main_window_test SOURCES main_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
endif()

# zorvan-screenshot as a process: its command line, and one picture written
# (the simulator it runs against is the POSIX build's own).
if(NOT ZORVAN_CORE_ONLY AND TARGET zorvan-screenshot)
  find_program(ZORVAN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_dependencies(zorvan_test_programs zorvan-screenshot)
  add_test(NAME screenshot_cli_test
    COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/screenshot_cli_test.py
      $<TARGET_FILE:zorvan-screenshot>)
  set_tests_properties(screenshot_cli_test PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
endif()

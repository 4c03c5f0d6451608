# The poll tick, the connection core and the shell's Qt-free pieces, then the
# main window (against memory ports and pseudo-terminals, offscreen).
zorvan_add_test(poll_loop_test SOURCES poll_loop_test.cpp LIBS zorvan_app_core)
zorvan_add_test(connection_test SOURCES connection_test.cpp LIBS zorvan_app_core)
# On Windows the test program carries the version resource the window's has.
zorvan_add_test(shell_core_test SOURCES shell_core_test.cpp ${ZORVAN_VERSION_RC}
  LIBS zorvan_shell_core)
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(main_window_test SOURCES main_window_test.cpp LIBS zorvan_window Qt6::Test)
endif()

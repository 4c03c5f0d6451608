# The command line's recording formats.
zorvan_add_test(trace_log_test SOURCES trace_log_test.cpp LIBS zorvan_trace)

# zorvan monitor, send and replay as processes against the stand-alone
# simulator; their recordings read back by python-can and can-utils.
find_program(ZORVAN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME cli_record_test
  COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli_record_test.py
    $<TARGET_FILE:zorvan> $<TARGET_FILE:zorvan-adapter-sim>)
set_tests_properties(cli_record_test PROPERTIES TIMEOUT 300 ENVIRONMENT "TZ=UTC")

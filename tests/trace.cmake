# Recording formats, bus load and statistics (trace/), and the command
# line's convert and stats against python-can and can-utils as processes.
find_package(ZLIB REQUIRED)
zorvan_add_test(bus_load_test SOURCES bus_load_test.cpp LIBS zorvan_trace)
zorvan_add_test(trace_log_test SOURCES trace_log_test.cpp LIBS zorvan_trace)
zorvan_add_test(trace_formats_test SOURCES trace_formats_test.cpp LIBS zorvan_trace ZLIB::ZLIB)
# The ASCII trace reader's frame lines, classic and CANFD, one case a line.
zorvan_add_test(trace_asc_test SOURCES trace_asc_test.cpp LIBS zorvan_trace)
zorvan_add_test(trace_stats_test SOURCES trace_stats_test.cpp LIBS zorvan_trace)
# The trace's frame store (the Trace tab's memory), with its send tap on another thread.
zorvan_add_test(trace_store_test SOURCES trace_store_test.cpp LIBS zorvan_trace LABELS thread)
# A recording's index (the Trace tab's view of a recording opened offline)
# in every format, with its refusals, and the trace's filter over it.
zorvan_add_test(trace_index_test SOURCES trace_index_test.cpp LIBS zorvan_expr)
# The trace's marks of a recording's trigger rounds, placed on the stored frames.
zorvan_add_test(trace_marks_test SOURCES trace_marks_test.cpp LIBS zorvan_trace LABELS thread)
zorvan_add_test(trace_messages_test SOURCES trace_messages_test.cpp LIBS zorvan_trace)
# The replay schedule, the offline player, the recorder and the replay's
# sender thread (threads: also under ThreadSanitizer).
zorvan_add_test(trace_replay_test SOURCES trace_replay_test.cpp LIBS zorvan_trace LABELS thread)
# The replay's sender thread against the simulator on a pseudo-terminal.
if(NOT WIN32)
  zorvan_add_test(replay_sender_sim_test SOURCES replay_sender_sim_test.cpp
    LIBS zorvan_trace zorvan_sim LABELS posix thread)
endif()

# The window's recordings row against the simulator on a pseudo-terminal.
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(trace_window_test SOURCES trace_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test LABELS posix thread)
endif()

# python-can (Debian's python3) and can-utils read what convert writes, and
# convert reads what they write; the Linux build's zorvan (the Windows one
# runs the shared table of tests/cli_cases_test.py).
if(WIN32)
  return()
endif()
find_program(ZORVAN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME trace_cli_test
  COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/trace_cli_test.py
    $<TARGET_FILE:zorvan>)
set_tests_properties(trace_cli_test PROPERTIES TIMEOUT 300 ENVIRONMENT "TZ=UTC")
# A process test of 20 to 40 s: started among the first (see cli.cmake).
set_tests_properties(trace_cli_test PROPERTIES COST 920)

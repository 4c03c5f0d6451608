# End to end: the real main window against the simulated adapter, offscreen.
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(monitor_window_test SOURCES monitor_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
  # The Signals tab with the demo network's DBC, and its plot window.
  zorvan_add_test(signals_window_test SOURCES signals_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
  # The Trace tab against the simulator's demo bus: order, filter, find.
  zorvan_add_test(trace_tab_window_test SOURCES trace_tab_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
  # The Trace tab showing a recording opened offline through its index.
  zorvan_add_test(trace_index_window_test SOURCES trace_index_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
  # "Record…" with a trigger: rounds in numbered files, marks in the trace.
  zorvan_add_test(trigger_window_test SOURCES trigger_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test LABELS posix thread)
  # The Trace tab's view on frames of its own: highlight rules, the signal
  # pane, a find on a worker; the rules kept between two windows.
  zorvan_add_test(trace_view_window_test SOURCES trace_view_window_test.cpp
    LIBS zorvan_window Qt6::Test)
  # The DBC model has members named `signals` (see dbc/CMakeLists.txt).
  target_compile_definitions(trace_view_window_test PRIVATE QT_NO_KEYWORDS)
  # Whole messages in the Trace tab (J1939 transport, ISO-TP) and its J1939 columns.
  zorvan_add_test(trace_messages_window_test SOURCES trace_messages_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
  # CAN FD end to end: received, recorded and plotted from the FD demo bus.
  zorvan_add_test(fd_window_test SOURCES fd_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
  # The plot's time against a recording played offline (no adapter).
  zorvan_add_test(signals_offline_test SOURCES signals_offline_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
endif()

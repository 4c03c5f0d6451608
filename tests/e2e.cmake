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
  # CAN FD end to end: received, recorded and plotted from the FD demo bus.
  zorvan_add_test(fd_window_test SOURCES fd_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
  # The plot's time against a recording played offline (no adapter).
  zorvan_add_test(signals_offline_test SOURCES signals_offline_test.cpp
    LIBS zorvan_window zorvan_sim_core Qt6::Test)
endif()

# Frame lines per second through the simulator's pseudo-terminal.
if(NOT WIN32)  # the simulator runs on POSIX pseudo-terminals only
  add_executable(sim_throughput ${CMAKE_CURRENT_LIST_DIR}/sim_throughput.cpp)
  target_link_libraries(sim_throughput PRIVATE zorvan_sim zorvan_warnings)
endif()

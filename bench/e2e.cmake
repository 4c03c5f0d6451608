# The real main window under the simulator's unpaced flood (run offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(window_throughput ${CMAKE_CURRENT_LIST_DIR}/window_throughput.cpp)
target_link_libraries(window_throughput PRIVATE zorvan_window zorvan_sim Qt6::Test
  zorvan_warnings)

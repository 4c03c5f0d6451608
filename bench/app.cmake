# Lines per second through the receive ring and the poll tick.
add_executable(poll_loop_bench ${CMAKE_CURRENT_LIST_DIR}/poll_loop_bench.cpp)
target_link_libraries(poll_loop_bench PRIVATE zorvan_app_core benchmark::benchmark zorvan_warnings)

# The poll tick filing a flood into the real received grid, shown off screen.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(rx_grid_bench ${CMAKE_CURRENT_LIST_DIR}/rx_grid_bench.cpp)
target_link_libraries(rx_grid_bench PRIVATE zorvan_qt_bench_main zorvan_app_core
  zorvan_monitor_ui Qt6::Test benchmark::benchmark zorvan_warnings)

# The string grid under one row rewritten at frame rate and beyond.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(string_grid_bench ${CMAKE_CURRENT_LIST_DIR}/string_grid_bench.cpp)
target_link_libraries(string_grid_bench PRIVATE zorvan_qt_bench_main zorvan_widgets Qt6::Test
  benchmark::benchmark zorvan_warnings)

# The console: a tick's batch of logged lines and a repaint.
add_executable(console_view_bench ${CMAKE_CURRENT_LIST_DIR}/console_view_bench.cpp)
target_link_libraries(console_view_bench PRIVATE zorvan_qt_bench_main zorvan_widgets Qt6::Test
  benchmark::benchmark zorvan_warnings)

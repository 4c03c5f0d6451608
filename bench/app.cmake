# Lines per second through the receive ring and the poll tick.
add_executable(poll_loop_bench ${CMAKE_CURRENT_LIST_DIR}/poll_loop_bench.cpp)
target_link_libraries(poll_loop_bench PRIVATE zorvan_app_core benchmark::benchmark zorvan_warnings)

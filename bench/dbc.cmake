# DBC files: parsing a large one, and signals decoded per second on one core
# (build with the release preset).
add_executable(dbc_bench ${CMAKE_CURRENT_LIST_DIR}/dbc_bench.cpp)
target_link_libraries(dbc_bench PRIVATE zorvan_dbc zorvan_warnings
  benchmark::benchmark benchmark::benchmark_main)

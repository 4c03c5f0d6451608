# Received adapter traffic through the ring, the line assembler and the
# decoder: lines per second on one core (build with the release preset).
add_executable(line_path_bench line_path_bench.cpp)
target_link_libraries(line_path_bench PRIVATE zorvan_link zorvan_can zorvan_warnings
  benchmark::benchmark benchmark::benchmark_main)

# Sends with the Tx console on, on the owner thread and from another thread.
add_executable(com_port_bench com_port_bench.cpp)
target_link_libraries(com_port_bench PRIVATE zorvan_link zorvan_warnings benchmark::benchmark)

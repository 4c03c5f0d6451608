# Recording formats: frames written and read per second on one core, the bus
# load's bit count; trace_stats_bench.py times `zorvan stats` on 10 million
# frames with its peak memory (build with the release preset).
add_executable(trace_bench ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cpp)
target_link_libraries(trace_bench PRIVATE zorvan_trace zorvan_warnings benchmark::benchmark)

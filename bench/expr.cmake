# The frame expression language: nanoseconds per frame with DBC signals in
# the expression (build with the release preset).
add_executable(expr_bench ${CMAKE_CURRENT_LIST_DIR}/expr_bench.cpp)
target_link_libraries(expr_bench PRIVATE zorvan_expr zorvan_warnings benchmark::benchmark)

# The Trace tab's store and filter: append cost per frame, and the filter
# over 5 million frames (release preset).
add_executable(trace_store_bench ${CMAKE_CURRENT_LIST_DIR}/trace_store_bench.cpp)
target_link_libraries(trace_store_bench PRIVATE zorvan_expr zorvan_warnings benchmark::benchmark)

# A 10-million-frame recording through its index, as the Trace tab reads
# it: build time, memory held, a screenful after a random jump and the
# filter's time, each beside its goal (release preset; a plain program).
add_executable(trace_index_bench ${CMAKE_CURRENT_LIST_DIR}/trace_index_bench.cpp)
target_link_libraries(trace_index_bench PRIVATE zorvan_expr zorvan_warnings)

# The Trace tab on 10 million frames, off screen: redraw after a jump, the
# filter and a find on their workers (release preset).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(trace_view_bench ${CMAKE_CURRENT_LIST_DIR}/trace_view_bench.cpp)
target_link_libraries(trace_view_bench PRIVATE zorvan_expr_ui zorvan_sim_core Qt6::Test
  zorvan_warnings)
# The DBC model has members named `signals` (see dbc/CMakeLists.txt).
target_compile_definitions(trace_view_bench PRIVATE QT_NO_KEYWORDS)

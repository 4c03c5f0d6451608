# The frame expression language: nanoseconds per frame with DBC signals in
# the expression (build with the release preset).
add_executable(expr_bench ${CMAKE_CURRENT_LIST_DIR}/expr_bench.cpp)
target_link_libraries(expr_bench PRIVATE zorvan_expr zorvan_warnings benchmark::benchmark)

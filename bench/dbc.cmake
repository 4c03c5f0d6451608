# DBC files: parsing a large one, and signals decoded per second on one core
# (build with the release preset). decode_bench.py times `zorvan decode` end
# to end, log to CSV, on the input decode_bench_make.py makes.
add_executable(dbc_bench ${CMAKE_CURRENT_LIST_DIR}/dbc_bench.cpp)
target_link_libraries(dbc_bench PRIVATE zorvan_dbc zorvan_warnings
  benchmark::benchmark benchmark::benchmark_main)

# The plot: AddSample throughput, the min/max reduction and a whole redraw of
# ten million points into an image of a usual window's size.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(plot_bench ${CMAKE_CURRENT_LIST_DIR}/plot_bench.cpp)
target_link_libraries(plot_bench PRIVATE zorvan_qt_bench_main zorvan_plot_ui benchmark::benchmark
  zorvan_warnings)

# The plot: sample rings, min/max reduction and axis numbers (no Qt), and
# the plot window (offscreen).
zorvan_add_test(plot_series_test SOURCES plot_series_test.cpp LIBS zorvan_plot)
zorvan_add_test(plot_axis_test SOURCES plot_axis_test.cpp LIBS zorvan_plot)
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(plot_window_test SOURCES plot_window_test.cpp LIBS zorvan_plot_ui Qt6::Test)
endif()

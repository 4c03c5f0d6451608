# Qt widgets shared by the panels: the string grid, the console's line ring
# (plain C++) and the console view (offscreen).
if(NOT ZORVAN_CORE_ONLY)
  zorvan_add_test(console_lines_test SOURCES console_lines_test.cpp LIBS zorvan_console_lines)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(string_grid_test SOURCES string_grid_test.cpp LIBS zorvan_widgets Qt6::Test)
  zorvan_add_test(console_view_test SOURCES console_view_test.cpp LIBS zorvan_widgets Qt6::Test)
endif()

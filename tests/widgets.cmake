# Qt widgets shared by the panels: the string grid.
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(string_grid_test SOURCES string_grid_test.cpp LIBS zorvan_widgets Qt6::Test)
endif()

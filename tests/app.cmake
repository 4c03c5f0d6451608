# The Qt shell: string grid, main window (against pseudo-terminals), and the
# shell's Qt-free pieces. Widget tests run offscreen (zorvan_add_test).
if(NOT ZORVAN_CORE_ONLY AND TARGET zorvan_window)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(string_grid_test SOURCES string_grid_test.cpp LIBS zorvan_window Qt6::Test)
  zorvan_add_test(main_window_test SOURCES main_window_test.cpp LIBS zorvan_window Qt6::Test)
endif()

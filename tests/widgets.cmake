# Widgets shared by the panels: the console's line ring (plain C++) and the
# console view (offscreen).
if(NOT ZORVAN_CORE_ONLY)
  zorvan_add_test(console_lines_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_lines_test.cpp
    LIBS zorvan_console_lines)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(console_view_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_view_test.cpp
    LIBS zorvan_widgets Qt6::Test)
endif()

# Received table, cell texts, display masks, and the mask editor window.
zorvan_add_test(rx_table_test SOURCES rx_table_test.cpp LIBS zorvan_monitor)
zorvan_add_test(display_mask_test SOURCES display_mask_test.cpp LIBS zorvan_monitor)
zorvan_add_test(mask_keys_test SOURCES mask_keys_test.cpp LIBS zorvan_monitor)
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(mask_editor_window_test SOURCES mask_editor_window_test.cpp
    LIBS zorvan_monitor_ui Qt6::Test)
endif()

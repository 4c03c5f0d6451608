# Received table, cell texts, display masks, the poll tick and the mask editor.
zorvan_add_test(rx_table_test SOURCES rx_table_test.cpp LIBS zorvan_monitor)
zorvan_add_test(display_mask_test SOURCES display_mask_test.cpp LIBS zorvan_monitor)
zorvan_add_test(mask_keys_test SOURCES mask_keys_test.cpp LIBS zorvan_monitor)
zorvan_add_test(poll_loop_test SOURCES poll_loop_test.cpp LIBS zorvan_app_core)
if(TARGET zorvan_monitor_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(mask_editor_window_test SOURCES mask_editor_window_test.cpp
    LIBS zorvan_monitor_ui Qt6::Test)
endif()

# The received table, its cell texts and the display masks: no Qt.
add_library(zorvan_monitor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cell_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rx_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_mask.cpp
)
target_include_directories(zorvan_monitor PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorvan_monitor PUBLIC zorvan_can PRIVATE zorvan_warnings)

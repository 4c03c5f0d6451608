# The mask editor window (Qt).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(zorvan_monitor_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mask_editor_window.h
  ${CMAKE_CURRENT_LIST_DIR}/mask_editor_window.cpp
)
set_target_properties(zorvan_monitor_ui PROPERTIES AUTOMOC ON)
target_include_directories(zorvan_monitor_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorvan_monitor_ui PUBLIC Qt6::Widgets zorvan_monitor PRIVATE zorvan_warnings)
# The name the main window's build looks for.
add_library(zorvan_mask_editor ALIAS zorvan_monitor_ui)

# The plot: the signals' sample rings and their min/max reduction (no Qt),
# then the plot window (Qt).
add_library(zorvan_plot STATIC
  ${CMAKE_CURRENT_LIST_DIR}/plot_series.h
  ${CMAKE_CURRENT_LIST_DIR}/plot_series.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plot_axis.h
  ${CMAKE_CURRENT_LIST_DIR}/plot_axis.cpp
)
target_include_directories(zorvan_plot PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorvan_plot PRIVATE zorvan_warnings)

if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_library(zorvan_plot_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/plot_window.h
    ${CMAKE_CURRENT_LIST_DIR}/plot_window.cpp
  )
  set_target_properties(zorvan_plot_ui PROPERTIES AUTOMOC ON)
  target_include_directories(zorvan_plot_ui PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zorvan_plot_ui PUBLIC Qt6::Widgets zorvan_plot PRIVATE zorvan_warnings)
endif()

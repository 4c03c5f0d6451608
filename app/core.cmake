# The poll-loop tick and the adapter's command sequences: no Qt, shared by the
# window and the command line.
add_library(zorvan_app_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/poll_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adapter_config.cpp
)
target_include_directories(zorvan_app_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorvan_app_core PUBLIC zorvan_monitor zorvan_link zorvan_can
  PRIVATE zorvan_warnings)

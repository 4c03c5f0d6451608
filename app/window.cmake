# The Qt shell: main window, string grid, program entry, screenshot tool.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/app/version.h @ONLY)

# Qt-free parts of the shell: version text, log files, command line.
add_library(zorvan_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/version_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
)
target_include_directories(zorvan_shell_core PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(zorvan_shell_core PUBLIC zorvan_app_core zorvan_link PRIVATE zorvan_warnings)
if(WIN32)
  target_link_libraries(zorvan_shell_core PRIVATE version)
endif()

add_library(zorvan_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_state.h
  ${CMAKE_CURRENT_LIST_DIR}/main_window.h
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_prompts.h
  ${CMAKE_CURRENT_LIST_DIR}/user_prompts.cpp
)
set_target_properties(zorvan_window PROPERTIES AUTOMOC ON)
target_include_directories(zorvan_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorvan_window PUBLIC Qt6::Widgets zorvan_shell_core zorvan_app_core
  zorvan_widgets zorvan_loader_ui zorvan_monitor_ui zorvan_monitor zorvan_discovery zorvan_link zorvan_can PRIVATE zorvan_warnings)

set(_zorvan_win_rc "")
if(WIN32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)
  set(_zorvan_win_rc ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
endif()

add_executable(zorvan-scanner WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${_zorvan_win_rc})
target_link_libraries(zorvan-scanner PRIVATE zorvan_window zorvan_warnings)

# Demo mode and the screenshot tool need the simulator (pseudo-terminals).
if(TARGET zorvan_sim)
  add_library(zorvan_demo STATIC ${CMAKE_CURRENT_LIST_DIR}/demo_adapter.cpp)
  target_include_directories(zorvan_demo PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zorvan_demo PUBLIC zorvan_sim PRIVATE zorvan_warnings)
  target_link_libraries(zorvan-scanner PRIVATE zorvan_demo)
  target_compile_definitions(zorvan-scanner PRIVATE ZORVAN_HAVE_SIM=1)
  add_executable(zorvan-screenshot ${CMAKE_CURRENT_LIST_DIR}/screenshot_main.cpp)
  target_link_libraries(zorvan-screenshot PRIVATE zorvan_window zorvan_demo zorvan_warnings)
endif()

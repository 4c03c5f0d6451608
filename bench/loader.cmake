# A 64 KiB image flashed into the simulator: zorvan flash, the headless load
# with its time split, and the window's LOAD offscreen.
if(NOT ZORVAN_CORE_ONLY AND NOT WIN32)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(flash_bench ${CMAKE_CURRENT_LIST_DIR}/flash_bench.cpp)
  target_include_directories(flash_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(flash_bench PRIVATE zorvan_window zorvan_cli_core zorvan_sim
    zorvan_warnings)
  target_compile_definitions(flash_bench PRIVATE ZORVAN_CLI="$<TARGET_FILE:zorvan>")
  add_dependencies(flash_bench zorvan)
endif()

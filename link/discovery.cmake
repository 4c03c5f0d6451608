# Serial port discovery and the port-open failure text; no Qt.
add_library(zorvan_discovery STATIC
  ${CMAKE_CURRENT_LIST_DIR}/port_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysfs_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32_registry_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_error.cpp
)
target_include_directories(zorvan_discovery PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorvan_discovery PRIVATE zorvan_warnings)
if(WIN32)
  target_link_libraries(zorvan_discovery PRIVATE advapi32)
endif()

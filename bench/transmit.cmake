# The cyclic sender's timing and "Transmit" throughput against the simulator.
add_executable(tx_timing ${CMAKE_CURRENT_LIST_DIR}/tx_timing.cpp)
target_link_libraries(tx_timing PRIVATE zorvan_transmit zorvan_sim zorvan_warnings)

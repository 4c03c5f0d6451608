# The line path (receive ring and assembler, serial port and sender), port
# discovery and the port-open failure text.
zorvan_add_test(rx_buffer_test SOURCES rx_buffer_test.cpp LIBS zorvan_link)
zorvan_add_test(com_port_test SOURCES com_port_test.cpp LIBS zorvan_link LABELS posix)
zorvan_add_test(com_port_threads_test SOURCES com_port_threads_test.cpp LIBS zorvan_link
  LABELS thread posix)
zorvan_add_test(port_discovery_test SOURCES port_discovery_test.cpp LIBS zorvan_discovery)
zorvan_add_test(sysfs_ports_test SOURCES sysfs_ports_test.cpp LIBS zorvan_discovery LABELS posix)
zorvan_add_test(open_error_test SOURCES open_error_test.cpp LIBS zorvan_discovery LABELS posix)
# The wait for the adapter's XON, on a made-up clock.
zorvan_add_test(xoff_wait_test SOURCES xoff_wait_test.cpp LIBS zorvan_link)

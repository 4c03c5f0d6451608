# The line path: codec, receive ring and assembler, serial port and sender.
zorvan_add_test(line_codec_test SOURCES line_codec_test.cpp LIBS zorvan_can)
zorvan_add_test(rx_buffer_test SOURCES rx_buffer_test.cpp LIBS zorvan_link)
zorvan_add_test(com_port_test SOURCES com_port_test.cpp LIBS zorvan_link)
zorvan_add_test(com_port_threads_test SOURCES com_port_threads_test.cpp LIBS zorvan_link
  LABELS thread)

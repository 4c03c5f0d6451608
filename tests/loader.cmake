# The loader: HEX reader, bootloader frames and replies, loader operations.
zorvan_add_test(hex_reader_test SOURCES hex_reader_test.cpp LIBS zorvan_loader)
zorvan_add_test(boot_proto_test SOURCES boot_proto_test.cpp LIBS zorvan_loader)
zorvan_add_test(loader_ops_test SOURCES loader_ops_test.cpp LIBS zorvan_loader zorvan_app_core zorvan_sim_core)

# The loader tab in the real window against the simulated adapter, offscreen.
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(loader_window_test SOURCES loader_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test)
endif()

# Recording formats, bus load and statistics (trace/), and the command
# line's convert and stats against python-can and can-utils as processes.
find_package(ZLIB REQUIRED)
zorvan_add_test(bus_load_test SOURCES bus_load_test.cpp LIBS zorvan_trace)
zorvan_add_test(trace_log_test SOURCES trace_log_test.cpp LIBS zorvan_trace)
zorvan_add_test(trace_formats_test SOURCES trace_formats_test.cpp LIBS zorvan_trace ZLIB::ZLIB)

# The command line's recording formats.
zorvan_add_test(trace_log_test SOURCES trace_log_test.cpp LIBS zorvan_trace)

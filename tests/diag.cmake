# Diagnostics: the ISO-TP transport and the UDS client against frames worked
# by hand.
zorvan_add_test(isotp_test SOURCES isotp_test.cpp LIBS zorvan_diag)
zorvan_add_test(uds_client_test SOURCES uds_client_test.cpp LIBS zorvan_diag zorvan_sim_core)
# Reassembly in the trace: J1939 transport and ISO-TP pairs, frames worked by hand.
zorvan_add_test(reassembly_test SOURCES reassembly_test.cpp LIBS zorvan_diag zorvan_dbc zorvan_sim_core)

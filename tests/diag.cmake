# Diagnostics: the ISO-TP transport and the UDS client against frames worked
# by hand.
zorvan_add_test(isotp_test SOURCES isotp_test.cpp LIBS zorvan_diag)

# Transmit table, cyclic sender thread, stored table.
zorvan_add_test(tx_table_test SOURCES tx_table_test.cpp LIBS zorvan_transmit)
zorvan_add_test(tx_thread_test SOURCES tx_thread_test.cpp LIBS zorvan_transmit LABELS thread)
zorvan_add_test(tx_store_test SOURCES tx_store_test.cpp LIBS zorvan_transmit)

# Transmit table, cyclic rule and sender thread, stored table.
zorvan_add_test(tx_table_test SOURCES tx_table_test.cpp LIBS zorvan_transmit)
zorvan_add_test(tx_cyclic_test SOURCES tx_cyclic_test.cpp LIBS zorvan_transmit)
# FD lines: the FD box's text, their frame lines and refusals, the stored table.
zorvan_add_test(tx_fd_line_test SOURCES tx_fd_line_test.cpp LIBS zorvan_transmit)
zorvan_add_test(tx_thread_test SOURCES tx_thread_test.cpp LIBS zorvan_transmit LABELS thread)
zorvan_add_test(tx_store_test SOURCES tx_store_test.cpp LIBS zorvan_transmit LABELS posix)
# The transmit editor's key rules, and the transmit panel widget (offscreen).
zorvan_add_test(tx_editor_keys_test SOURCES tx_editor_keys_test.cpp LIBS zorvan_transmit)
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(transmit_panel_test SOURCES transmit_panel_test.cpp
    LIBS zorvan_transmit_ui Qt6::Test)
endif()
# Sending end to end: the real main window against the simulated adapter.
# The only test where the worker sends through the window's wake path, so it
# runs under ThreadSanitizer too.
if(NOT ZORVAN_CORE_ONLY)
  zorvan_add_test(transmit_window_test SOURCES transmit_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test LABELS thread)
endif()
# The stored table's cases on the in-memory store and on the user's real one
# (the registry on Windows, the file elsewhere) alike.
zorvan_add_test(tx_user_store_test SOURCES tx_user_store_test.cpp LIBS zorvan_transmit)
# The stored table over a window's run: start-up notices, the copy, two windows.
zorvan_add_test(tx_store_session_test SOURCES tx_store_session_test.cpp LIBS zorvan_transmit
  LABELS posix)

# Diagnostics: the ISO-TP transport and the UDS client against frames worked
# by hand.
zorvan_add_test(isotp_test SOURCES isotp_test.cpp LIBS zorvan_diag)
zorvan_add_test(uds_client_test SOURCES uds_client_test.cpp LIBS zorvan_diag zorvan_sim_core)
zorvan_add_test(did_names_test SOURCES did_names_test.cpp LIBS zorvan_diag)
# The Diagnostics tab in the real window against the simulator's ECU.
if(NOT ZORVAN_CORE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  zorvan_add_test(diag_window_test SOURCES diag_window_test.cpp
    LIBS zorvan_window zorvan_sim Qt6::Test LABELS posix)
endif()
# Reassembly in the trace: J1939 transport and ISO-TP pairs, frames worked by hand.
zorvan_add_test(reassembly_test SOURCES reassembly_test.cpp LIBS zorvan_diag zorvan_dbc zorvan_sim_core)
# The key program started on either system (under Wine too): a small program
# of the build plays it, since a script is no program on Windows.
add_executable(key_program_helper key_program_helper.cpp)
target_link_libraries(key_program_helper PRIVATE zorvan_warnings)
zorvan_add_test(key_program_test SOURCES key_program_test.cpp LIBS zorvan_diag)
add_dependencies(key_program_test key_program_helper)
# Under Wine the helper is a Windows path: the Unix root is drive Z.
set(_key_helper_prefix "")
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(_key_helper_prefix "Z:")
endif()
target_compile_definitions(key_program_test PRIVATE
  ZORVAN_KEY_HELPER="${_key_helper_prefix}$<TARGET_FILE:key_program_helper>")

# The zorvan command line: its progress bar as code, the program itself as a
# process against the stand-alone simulator.
zorvan_add_test(progress_bar_test SOURCES progress_bar_test.cpp LIBS zorvan_cli_core)

# The process tests start the Linux simulator: the POSIX build's own (the
# Windows build runs the shared cases of cli_cases_test.py instead).
if(NOT WIN32)
# hex and flash.
zorvan_add_test(cli_test SOURCES cli_test.cpp LIBS zorvan_can)
add_dependencies(cli_test zorvan zorvan-adapter-sim)
target_compile_definitions(cli_test PRIVATE ZORVAN_CLI="$<TARGET_FILE:zorvan>"
  ZORVAN_SIM="$<TARGET_FILE:zorvan-adapter-sim>")

# monitor, send and replay; their recordings read back by python-can and
# can-utils (Debian's python3 has python-can).
find_program(ZORVAN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME cli_record_test
  COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli_record_test.py
    $<TARGET_FILE:zorvan> $<TARGET_FILE:zorvan-adapter-sim>)
set_tests_properties(cli_record_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "TZ=UTC;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# monitor --dbc and send --dbc; monitor's signals checked against canmatrix.
add_test(NAME cli_signals_test
  COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli_signals_test.py
    $<TARGET_FILE:zorvan> $<TARGET_FILE:zorvan-adapter-sim>)
set_tests_properties(cli_signals_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# uds against the simulator's diagnostic ECU.
add_test(NAME cli_uds_test
  COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli_uds_test.py
    $<TARGET_FILE:zorvan> $<TARGET_FILE:zorvan-adapter-sim>)
set_tests_properties(cli_uds_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# The adapter options: bitrate, --fd, --status, --listen-only.
add_test(NAME cli_adapter_test
  COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli_adapter_test.py
    $<TARGET_FILE:zorvan> $<TARGET_FILE:zorvan-adapter-sim>)
set_tests_properties(cli_adapter_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")

# The cases the Windows build runs too (tests/windows.cmake). The whole-image
# flash is a test of its own, so that it runs beside the rest.
set(_cases_names cli_cases_test cli_flash_image_test)
set(_cases_parts Cases Flash)
foreach(_name _part IN ZIP_LISTS _cases_names _cases_parts)
  add_test(NAME ${_name}
    COMMAND ${ZORVAN_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli_cases_test.py
      --zorvan $<TARGET_FILE:zorvan> --sim $<TARGET_FILE:zorvan-adapter-sim> ${_part})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
endforeach()
# The process tests take longest (10 to 30 s, most of it waiting on the
# simulated bus): started first, longest first, the rest runs beside them.
# (ctest orders by the times of earlier runs once it has them.)
set_tests_properties(cli_record_test PROPERTIES COST 1000)
set_tests_properties(cli_uds_test PROPERTIES COST 950)
set_tests_properties(cli_test PROPERTIES COST 900)
set_tests_properties(cli_adapter_test PROPERTIES COST 850)
set_tests_properties(cli_flash_image_test PROPERTIES COST 800)
endif()

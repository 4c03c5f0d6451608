# The Windows backends on their own platform: the registry stores and port
# discovery, and (under Wine) the serial backend against the Linux simulator,
# whose pseudo-terminal the wine_sim fixture links as COM7.
if(NOT WIN32)
  return()
endif()

zorvan_add_test(win32_registry_ports_test SOURCES win32_registry_ports_test.cpp
  LIBS zorvan_discovery)
# Both write the registry's keys and values: one at a time.
set_tests_properties(win32_registry_ports_test PROPERTIES RESOURCE_LOCK registry)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

set(ZORVAN_HOST_SIM "${PROJECT_SOURCE_DIR}/build/debug/sim/zorvan-adapter-sim" CACHE FILEPATH
  "The Linux build's zorvan-adapter-sim, which the Windows programs talk to under Wine")
find_program(ZORVAN_HOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(_wine_sim_dir ${CMAKE_CURRENT_BINARY_DIR}/wine-sim)
add_test(NAME wine_sim_start COMMAND ${ZORVAN_HOST_PYTHON}
  ${CMAKE_CURRENT_SOURCE_DIR}/wine_sim_fixture.py start ${_wine_sim_dir} ${ZORVAN_HOST_SIM}
  ${ZORVAN_WINEPREFIX})
add_test(NAME wine_sim_stop COMMAND ${ZORVAN_HOST_PYTHON}
  ${CMAKE_CURRENT_SOURCE_DIR}/wine_sim_fixture.py stop ${_wine_sim_dir} ${ZORVAN_WINEPREFIX})
set_tests_properties(wine_sim_start PROPERTIES FIXTURES_SETUP wine_sim)
set_tests_properties(wine_sim_stop PROPERTIES FIXTURES_CLEANUP wine_sim)

zorvan_add_test(win32_serial_test SOURCES win32_serial_test.cpp LIBS zorvan_app_core zorvan_link)
set_tests_properties(win32_serial_test PROPERTIES FIXTURES_REQUIRED wine_sim)
set_property(TEST win32_serial_test APPEND PROPERTY ENVIRONMENT
  "ZORVAN_WINE_SIM_DIR=${_wine_sim_dir}" "ZORVAN_WINE_SIM_PORT=COM7"
  "ZORVAN_WINE_STALL_PORT=COM18")

# zorvan.exe as processes against the Linux simulator: the cases the Linux
# build runs too (tests/cli.cmake), the recording compared with the Linux
# build's own.
set(ZORVAN_HOST_CLI "${PROJECT_SOURCE_DIR}/build/debug/cli/zorvan" CACHE FILEPATH
  "The Linux build's zorvan, whose recordings the Windows one must equal")
set(_com 21)
set(_cases_names cli_cases_test cli_flash_image_test)
set(_cases_parts Cases Flash)
foreach(_name _part IN ZIP_LISTS _cases_names _cases_parts)
  add_test(NAME ${_name}
    COMMAND ${ZORVAN_HOST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cli_cases_test.py
      --zorvan $<TARGET_FILE:zorvan> --sim ${ZORVAN_HOST_SIM}
      --launcher ${CMAKE_CROSSCOMPILING_EMULATOR} --wine-prefix ${ZORVAN_WINEPREFIX}
      --com ${_com} --reference ${ZORVAN_HOST_CLI} ${_part})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 300)
  math(EXPR _com "${_com} + 1")
endforeach()
# The flash takes longest: started first, the rest runs beside it.
set_tests_properties(cli_flash_image_test PROPERTIES COST 1000)
# ports writes the registry's discovery keys.
set_tests_properties(cli_cases_test PROPERTIES RESOURCE_LOCK registry)

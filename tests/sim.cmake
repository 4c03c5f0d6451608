# The adapter simulator, driven through the project's own line path.
# The protocol core alone: no terminal, no thread.
zorvan_add_test(sim_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_core_test.cpp
  LIBS zorvan_sim_core)
if(NOT WIN32)  # the simulator runs on POSIX pseudo-terminals only
  zorvan_add_test(sim_options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_options_test.cpp
    LIBS zorvan_sim)
  zorvan_add_test(sim_adapter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_adapter_test.cpp
    LIBS zorvan_sim zorvan_link LABELS thread)
  zorvan_add_test(sim_boot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_boot_test.cpp
    LIBS zorvan_sim zorvan_link LABELS thread)
  zorvan_add_test(sim_flood_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_flood_test.cpp
    LIBS zorvan_sim zorvan_link LABELS thread)

  # A host program nobody here wrote: python-can's slcan interface. Runs with
  # the first interpreter that has both python-can and pyserial; the script
  # reports a skip (77) when none has.
  set(_sim_python "")
  foreach(_cand /usr/bin/python3 python3)
    if(NOT _sim_python)
      find_program(_sim_py_path ${_cand} NO_CACHE)
      if(_sim_py_path)
        execute_process(COMMAND ${_sim_py_path} -c "import can.interfaces.slcan, serial"
          RESULT_VARIABLE _sim_py_rc OUTPUT_QUIET ERROR_QUIET WORKING_DIRECTORY /)
        if(_sim_py_rc EQUAL 0)
          set(_sim_python ${_sim_py_path})
        endif()
      endif()
      unset(_sim_py_path)
    endif()
  endforeach()
  if(NOT _sim_python)
    find_program(_sim_python python3 NO_CACHE)
  endif()
  if(_sim_python)
    add_test(NAME sim_python_can
      COMMAND ${_sim_python} ${CMAKE_CURRENT_LIST_DIR}/sim_python_can.py
        $<TARGET_FILE:zorvan-adapter-sim>)
    set_tests_properties(sim_python_can PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endif()
endif()

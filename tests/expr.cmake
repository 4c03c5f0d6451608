# The frame expression language: expressions against frames, and mistakes.
zorvan_add_test(frame_expr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_expr_test.cpp
  LIBS zorvan_expr)

# The DBC core: reader, signal decoding and encoding.
zorvan_add_test(dbc_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbc_reader_test.cpp
  LIBS zorvan_dbc)
zorvan_add_test(dbc_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbc_codec_test.cpp
  LIBS zorvan_dbc)

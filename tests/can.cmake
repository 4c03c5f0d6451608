# The frame record, the adapter's line format, the hex digits of our own texts.
zorvan_add_test(line_codec_test SOURCES line_codec_test.cpp LIBS zorvan_can)
zorvan_add_test(hex_text_test SOURCES hex_text_test.cpp LIBS zorvan_can)
zorvan_add_test(j1939_text_test SOURCES j1939_text_test.cpp LIBS zorvan_can)

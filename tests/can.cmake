# The frame record and the adapter's line format.
zorvan_add_test(line_codec_test SOURCES line_codec_test.cpp LIBS zorvan_can)

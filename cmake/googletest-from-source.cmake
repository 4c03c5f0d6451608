# GoogleTest built from its sources by this build's own compiler, for builds
# where no packaged GoogleTest fits (the Windows cross-build). Built once per
# build folder; later builds find it up to date.
set(ZORVAN_GTEST_SOURCE "" CACHE PATH "GoogleTest sources to build here (empty: the installed package)")

if(NOT ZORVAN_GTEST_SOURCE)
  find_package(GTest REQUIRED)
  return()
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# The cross compiler's threads are winpthreads; GoogleTest's own checks pick them.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZORVAN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest's own build names them GTest::gtest and GTest::gtest_main too.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# Provides GTest::gmock, which includes GoogleTest: the system's, or for Windows one built from the
# sources that Debian's package ships.
if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED GLOBAL)
    return()
endif()

set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "The sources of GoogleTest")
set(gtest ${GOOGLETEST_SOURCE_DIR}/googletest)
set(gmock ${GOOGLETEST_SOURCE_DIR}/googlemock)

add_library(googletest STATIC ${gtest}/src/gtest-all.cc ${gmock}/src/gmock-all.cc)
add_library(GTest::gmock ALIAS googletest)
target_include_directories(googletest SYSTEM PUBLIC ${gtest}/include ${gmock}/include
                                             PRIVATE ${gtest} ${gmock})
target_compile_options(googletest PRIVATE -O0 -w)

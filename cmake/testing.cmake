# zr_add_tests(<library> [LIBS <extra libraries>...])
#
# One GoogleTest executable per *_test.cpp in the calling folder's tests/ folder, linked to <library>,
# registered with CTest. Tests find their fixtures through ZR_TEST_DATA_DIR and the downloaded runtime
# pieces through ZR_THIRD_PARTY_DIR. Support code shared by several folders' tests is a library of its
# own (zr_test_python), compiled once.

# Flags for the test programs' own code only; the libraries they test keep the build type's flags.
# scripts/test gives -O0: a test program is compiled once and run once, and optimising its tables
# and assertions costs more time than it saves.
set(ZR_TEST_PROGRAM_FLAGS "" CACHE STRING "Extra compile flags for the test programs' own code")
separate_arguments(ZR_TEST_PROGRAM_FLAGS_LIST UNIX_COMMAND "${ZR_TEST_PROGRAM_FLAGS}")

function(zr_add_tests library)
  if(NOT ZR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(test IN LISTS tests)
    get_filename_component(name ${test} NAME_WE)
    set(exe ${library}_${name})
    add_executable(${exe} ${test})
    target_compile_options(${exe} PRIVATE ${ZR_TEST_PROGRAM_FLAGS_LIST})
    target_link_libraries(${exe} PRIVATE ${library} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      ZR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      ZR_THIRD_PARTY_DIR="${ZR_THIRD_PARTY_DIR}"
      ZR_CJK_FONT_PATH="${ZR_CJK_FONT_PATH}")
    # Listing a sanitized program's tests can take seconds on a loaded machine: a generous timeout
    # keeps a slow start from failing the run.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()

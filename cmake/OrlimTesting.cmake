# orlim_test(<target> SOURCES <files...> LIBRARIES <targets...>): a GoogleTest
# executable whose tests CTest discovers one by one (value-parameterised tests
# are named by their index or name generator, never by a printed value, so
# names stay stable).
function(orlim_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} orlim_warnings orlim_support
    GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
endfunction()

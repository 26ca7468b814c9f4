# The test executables are built without optimisation: they are compiled far
# more often than they run long, and a test's own code is never what is
# timed. The libraries and programs they link keep the build type's flags, so
# that the end-to-end scripts and the benches run the code as it ships.
#
# A test executable precompiles the headers nearly every test includes
# (tests/support/precompiled.h: GoogleTest and the standard library's usual
# ones), so that a test file costs its own code, not a second of parsing
# them again.
#
# Its files are compiled four at a time as one unit (a unity build): most of
# a test file's cost is the templates of GoogleTest, the JSON library and the
# standard library that it instantiates, and the files of one unit do that
# once. Files of one unit share a scope, so a file that defines a helper of
# the same name as another file's (in its anonymous namespace) is named in
# ALONE and compiled on its own; a unit that fails with "redefinition of"
# names the file to add there.
#
# NO_PCH: a target of a few units parses those headers fewer times than
# precompiling them costs (the core's tests: two units, each a second faster
# with the precompiled headers that take five to make).
#
#   tempbus_test_target(<target> [NO_PCH] [ALONE <files...>])
function(tempbus_test_target target)
  cmake_parse_arguments(T "NO_PCH" "" "ALONE" ${ARGN})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0 -g>)
  if(NOT T_NO_PCH)
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/precompiled.h)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  foreach(f ${T_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# The GoogleTest cases of a test executable as tests, each taking one of the
# resource "cpus": scripts/test gives ctest as many of them as there are cores
# and lets the end-to-end tests, which mostly wait, run beside them in more
# slots (ctest leaves resources aside unless it is given the file of them
# that scripts/test writes, so a plain ctest -jN runs N tests of any kind). PROPERTIES are added to each case.
#
#   tempbus_cpu_tests(<target> [PROPERTIES <name> <value>...])
include(GoogleTest)
function(tempbus_cpu_tests target)
  cmake_parse_arguments(T "" "" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_GROUPS cpus:1 ${T_PROPERTIES})
endfunction()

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
# Its files are compiled about four at a time as one unit (a unity build):
# most of a test file's cost is the templates of GoogleTest, the JSON library
# and the standard library that it instantiates, and the files of one unit do
# that once. Files of one unit share a scope, so files that define helpers of
# the same name (in their anonymous namespaces) are named together after an
# APART and go into different units, and a file whose helper is named as a
# type or function of the headers that many files use is named after ALONE
# and compiled on its own; a unit that fails with "redefinition of" or
# "is ambiguous" names a file to add to one.
#
# NO_PCH: a target of a few units parses those headers fewer times than
# precompiling them costs (the core's tests: two units, each a second faster
# with the precompiled headers that take five to make).
#
#   tempbus_test_target(<target> [NO_PCH] [ALONE <files...>] [APART <files...>]...)
function(tempbus_test_target target)
  set(no_pch OFF)
  set(sets "")
  set(set_alone "")
  foreach(a ${ARGN})
    if(a STREQUAL "NO_PCH")
      set(no_pch ON)
    elseif(a STREQUAL "APART")
      list(LENGTH sets k)
      set(set_${k} "")
      list(APPEND sets ${k})
    elseif(a STREQUAL "ALONE")
      set(k alone)
    else()
      list(APPEND set_${k} ${CMAKE_SOURCE_DIR}/${a})
    endif()
  endforeach()
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0 -g>)
  if(NOT no_pch)
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/precompiled.h)
  endif()
  # Each file goes into the emptiest unit that holds no file it is apart from.
  get_target_property(sources ${target} SOURCES)
  list(REMOVE_ITEM sources ${set_alone})
  list(LENGTH sources count)
  math(EXPR units "(${count} + 3) / 4")
  foreach(k ${sets})
    list(LENGTH set_${k} n)
    if(n GREATER units)
      set(units ${n})
    endif()
  endforeach()
  math(EXPR last "${units} - 1")
  foreach(u RANGE ${last})
    set(unit_${u} "")
  endforeach()
  foreach(f ${sources})
    set(avoid "")
    foreach(k ${sets})
      if(f IN_LIST set_${k})
        list(APPEND avoid ${set_${k}})
      endif()
    endforeach()
    set(best "")
    foreach(u RANGE ${last})
      set(free ON)
      foreach(g ${unit_${u}})
        if(g IN_LIST avoid)
          set(free OFF)
        endif()
      endforeach()
      list(LENGTH unit_${u} n)
      if(free AND (best STREQUAL "" OR n LESS best_n))
        set(best ${u})
        set(best_n ${n})
      endif()
    endforeach()
    list(APPEND unit_${best} ${f})
    set_property(SOURCE ${f} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${target}_${best})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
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

# The test executables are built without optimisation: they are compiled far
# more often than they run long, and a test's own code is never what is
# timed. The libraries and programs they link keep the build type's flags, so
# that the end-to-end scripts and the benches run the code as it ships.
#
# Each test executable precompiles the headers nearly every test includes
# (tests/support/precompiled.h: GoogleTest and the standard library's usual
# ones), so that a test file costs its own code, not a second of parsing
# them again.
#
#   tempbus_test_target(<target>)
function(tempbus_test_target target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0 -g>)
  target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/precompiled.h)
endfunction()

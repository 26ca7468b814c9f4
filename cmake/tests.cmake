# The test executables are built without optimisation: they are compiled far
# more often than they run long, and a test's own code is never what is
# timed. The libraries and programs they link keep the build type's flags, so
# that the end-to-end scripts and the benches run the code as it ships.
#
#   tempbus_test_target(<target>)
function(tempbus_test_target target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0 -g>)
endfunction()

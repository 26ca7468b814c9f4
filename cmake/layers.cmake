# The layer table. Every layer is one library built from a set of files; it
# links only the layers named in its USES, and the include check below fails
# the build when a file includes a header of a layer it does not use, directly
# or through the layers it uses.
#
#   tempbus_layer(<name> FILES <globs...> [USES <layers...>] [LIBS <other libraries...>])
#   tempbus_library(LINKS <libraries...> HEADERS <headers...>)
#
# A third-party library declared with tempbus_library has its headers checked
# too: only a layer naming the library in its own LIBS may include them (a
# header ending in "/" stands for the folder). The check also refuses layers
# whose USES form a cycle.
#
# Globs are relative to the source tree. A file claimed by an earlier layer is
# not taken again, so a layer that takes a few files out of a folder is
# declared before the layer of the rest of that folder. Files named *main.cpp
# are program entry points and belong to no layer.

set(TEMPBUS_LAYER_TABLE "${CMAKE_BINARY_DIR}/layers.txt")
file(WRITE ${TEMPBUS_LAYER_TABLE} "")
set_property(GLOBAL PROPERTY TEMPBUS_CLAIMED "")

function(tempbus_layer name)
  cmake_parse_arguments(L "" "" "FILES;USES;LIBS" ${ARGN})
  get_property(claimed GLOBAL PROPERTY TEMPBUS_CLAIMED)
  set(files)
  foreach(pattern ${L_FILES})
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${pattern})
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX ".*main\\.cpp$")
  list(REMOVE_DUPLICATES files)
  if(claimed)
    list(REMOVE_ITEM files ${claimed})
  endif()
  set_property(GLOBAL APPEND PROPERTY TEMPBUS_CLAIMED ${files})

  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
  set(target tempbus_${name})
  set(uses)
  foreach(u ${L_USES})
    list(APPEND uses tempbus_${u})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${uses} ${L_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${uses} ${L_LIBS})
  endif()

  string(JOIN " " uses_text ${L_USES})
  string(JOIN " " libs_text ${L_LIBS})
  file(APPEND ${TEMPBUS_LAYER_TABLE} "layer ${name} uses ${uses_text}\n")
  file(APPEND ${TEMPBUS_LAYER_TABLE} "libs ${name} ${libs_text}\n")
  foreach(f ${files})
    file(APPEND ${TEMPBUS_LAYER_TABLE} "file ${f} ${name}\n")
  endforeach()
endfunction()

# The headers of a third-party library, named in the table by the first of
# the libraries a layer links for it.
function(tempbus_library)
  cmake_parse_arguments(L "" "" "LINKS;HEADERS" ${ARGN})
  list(GET L_LINKS 0 library)
  string(JOIN " " headers ${L_HEADERS})
  file(APPEND ${TEMPBUS_LAYER_TABLE} "library ${library} ${headers}\n")
endfunction()

# Run after every layer is declared: checks each layer's includes against the
# table on every build, and as a test.
function(tempbus_layer_check)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(claimed GLOBAL PROPERTY TEMPBUS_CLAIMED)
  list(TRANSFORM claimed PREPEND ${CMAKE_SOURCE_DIR}/)
  set(command ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR} ${TEMPBUS_LAYER_TABLE})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/layers.checked
                     COMMAND ${command}
                     COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layers.checked
                     DEPENDS ${claimed} ${TEMPBUS_LAYER_TABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers
                     COMMENT "Checking that every layer includes only the layers below it")
  add_custom_target(layer_check ALL DEPENDS ${CMAKE_BINARY_DIR}/layers.checked)
  add_test(NAME layer_check COMMAND ${command})
  # The check itself, on a small table whose upper layer names a layer it never includes.
  add_test(NAME layer_check_refuses_an_unneeded_use
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers
                   ${CMAKE_SOURCE_DIR}/tests/layers ${CMAKE_SOURCE_DIR}/tests/layers/table.txt)
  set_tests_properties(layer_check_refuses_an_unneeded_use PROPERTIES
                       PASS_REGULAR_EXPRESSION "layer upper: uses lower, but none of its files includes a header of lower")
  # A layer including a library's header without naming the library in its
  # LIBS is refused; the one that names it is not.
  add_test(NAME layer_check_refuses_an_undeclared_library
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers
                   ${CMAKE_SOURCE_DIR}/tests/layers ${CMAKE_SOURCE_DIR}/tests/layers/library.txt)
  set_tests_properties(layer_check_refuses_an_undeclared_library PROPERTIES
                       PASS_REGULAR_EXPRESSION "screen/screen.h: includes <mosquitto.h> of library PkgConfig::MOSQUITTO, which layer screen does not name in LIBS"
                       FAIL_REGULAR_EXPRESSION "mqtt_face")
  # Two layers that use each other are refused, though each includes the other.
  add_test(NAME layer_check_refuses_a_cycle
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers
                   ${CMAKE_SOURCE_DIR}/tests/layers ${CMAKE_SOURCE_DIR}/tests/layers/cycle.txt)
  set_tests_properties(layer_check_refuses_a_cycle PROPERTIES
                       PASS_REGULAR_EXPRESSION "layers use each other in a cycle: ring_a uses ring_b uses ring_a"
                       FAIL_REGULAR_EXPRESSION "includes")
endfunction()

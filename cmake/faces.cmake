# The faces of the gateway, a folder each, split in two by the build:
#
# - the descriptor (config/face.h's FaceDescriptor: options, help, the
#   section, `config show`, the reload's rules), the layer <folder>_face of
#   the files FACE names, linked into the program and linking no library of
#   the face;
# - the running part (FaceModule: the face made, what it reads from outside
#   checked), the layer <folder> of the folder's other files with the face's
#   libraries, built into the module tempbus-face-<name>.so that the program
#   loads when the face runs (gateway/face_modules). The tests and benches
#   link it as a layer, with tempbus_built_in_faces.
#
#   tempbus_face(<folder> NAME <name> FACE <globs...> [FACE_USES <layers...>]
#                USES <layers...> [WITH <layers...>] [LIBS <libraries...>])
#
# FACE_USES: the layers the descriptor includes beside `config`. A header of
# FACE may declare what the running part defines (the history store's rows),
# for the program's code that gets it from the module (FaceModule::parts). USES: the
# layers the running part includes; they are in the program, which the module
# calls into, unless WITH names them too. WITH: layers the running part links
# that the program does not (helpers with libraries of their own, shared by
# faces); their code is built into each module that names them. A WITH layer
# whose headers the running part includes is named in USES as well. The running part defines the C symbol
# tempbus_face_<name> (a FaceModule).
#
# After every face: tempbus_face_program(<executable>) makes the program
# export its own functions to the modules, and tempbus_built_in_faces(<name>)
# the object library of every running part for the tests.

set_property(GLOBAL PROPERTY TEMPBUS_FACE_NAMES "")
set_property(GLOBAL PROPERTY TEMPBUS_FACE_LAYERS "")
set_property(GLOBAL PROPERTY TEMPBUS_FACE_WITH "")

# Where the modules are installed, the same seen from the folder of the
# installed program (so an install under any prefix finds its own), and the
# folder the program looks in last: the Debian package's (/usr), so that a
# copy of the program elsewhere loads no module from a folder others may
# write to.
include(GNUInstallDirs)
set(TEMPBUS_MODULE_INSTALL_DIR lib/tempbus)
file(RELATIVE_PATH TEMPBUS_MODULE_RELATIVE /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TEMPBUS_MODULE_INSTALL_DIR})
set(TEMPBUS_MODULE_DIR /usr/${TEMPBUS_MODULE_INSTALL_DIR}
    CACHE PATH "The folder the program looks for the faces' modules in when none is beside it")

function(tempbus_face folder)
  cmake_parse_arguments(F "" "NAME" "FACE;FACE_USES;USES;WITH;LIBS" ${ARGN})
  tempbus_layer(${folder}_face FILES ${F_FACE} USES config ${F_FACE_USES})
  tempbus_layer(${folder} FILES ${folder}/*.cpp ${folder}/*.h USES ${folder}_face ${F_USES} LIBS ${F_LIBS})
  foreach(w ${F_WITH})
    target_link_libraries(tempbus_${folder} PUBLIC tempbus_${w})
  endforeach()
  set_target_properties(tempbus_${folder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(tempbus_${folder} PRIVATE TEMPBUS_VERSION="${PROJECT_VERSION}")

  set(module tempbus-face-${F_NAME})
  set(objects $<TARGET_OBJECTS:tempbus_${folder}>)
  foreach(w ${F_WITH})
    set_target_properties(tempbus_${w} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    list(APPEND objects $<TARGET_OBJECTS:tempbus_${w}>)
    get_target_property(with_libs tempbus_${w} INTERFACE_LINK_LIBRARIES)
    foreach(l ${with_libs})
      if(NOT l MATCHES "^tempbus_")
        list(APPEND F_LIBS ${l})
      endif()
    endforeach()
  endforeach()
  add_library(${module} MODULE ${objects})
  set_target_properties(${module} PROPERTIES PREFIX "" LINKER_LANGUAGE CXX
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # The program's functions it calls, and the C++ runtime, are left for the
  # loader to find in the program (tempbus_face_program): the module links no
  # C++ runtime of its own, so a process holds one (one std::cerr, one heap
  # of exceptions) and the console maps no shared one.
  target_link_options(${module} PRIVATE -nodefaultlibs)
  target_link_libraries(${module} PRIVATE ${F_LIBS} m gcc_s gcc c)
  install(TARGETS ${module} LIBRARY DESTINATION ${TEMPBUS_MODULE_INSTALL_DIR})

  set_property(GLOBAL APPEND PROPERTY TEMPBUS_FACE_NAMES ${F_NAME})
  set_property(GLOBAL APPEND PROPERTY TEMPBUS_FACE_LAYERS tempbus_${folder})
  set_property(GLOBAL APPEND PROPERTY TEMPBUS_FACE_WITH ${F_WITH})
  set_property(GLOBAL APPEND PROPERTY TEMPBUS_FACE_MODULES ${module})
endfunction()

# The layers a module may call into: every layer below the faces' running
# parts, each face's descriptor included, but none of the running parts nor
# their WITH layers (which are gone through, not kept).
function(tempbus_face_called out)
  get_property(layers GLOBAL PROPERTY TEMPBUS_FACE_LAYERS)
  get_property(with_names GLOBAL PROPERTY TEMPBUS_FACE_WITH)
  set(with)
  foreach(w ${with_names})
    list(APPEND with tempbus_${w})
  endforeach()
  set(todo ${layers})
  set(seen ${layers})
  set(called)
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    foreach(d ${deps})
      if(d MATCHES "^tempbus_" AND NOT d IN_LIST seen)
        list(APPEND seen ${d})
        list(APPEND todo ${d})
        if(NOT d IN_LIST with)
          list(APPEND called ${d})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${called} PARENT_SCOPE)
endfunction()

# The program the modules are loaded into. It links the layers they call and
# the C++ runtime (libstdc++, libgcc's helpers and unwinder) statically, and
# exports to them exactly what they take from it (cmake/module_imports.py
# reads that from the built modules), nothing else: so the console maps no
# shared C++ runtime, its symbol table stays short, and --gc-sections drops
# what neither the program nor a module reaches. Its relative relocations are
# packed (DT_RELR), which keeps the table the loader reads at start small.
# The program's unwinder is not exported: a module unwinds its own frames with
# the shared libgcc_s, the same GCC's, so an exception crosses between them
# either way (tests/e2e/modules.sh).
function(tempbus_face_program target)
  tempbus_face_called(called)
  target_link_libraries(${target} PRIVATE ${called})
  get_property(modules GLOBAL PROPERTY TEMPBUS_FACE_MODULES)
  set(files)
  foreach(m ${modules})
    list(APPEND files $<TARGET_FILE:${m}>)
  endforeach()
  set(list ${CMAKE_BINARY_DIR}/module_imports.list)
  set(args ${CMAKE_BINARY_DIR}/module_imports.args)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(OUTPUT ${list} ${args}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/module_imports.py ${list} ${args} ${files}
    DEPENDS ${modules} ${CMAKE_SOURCE_DIR}/cmake/module_imports.py
    COMMENT "What the faces' modules take from ${target}" VERBATIM)
  # Only the program's link waits for the list (LINK_DEPENDS below), not the
  # compiling of its own files, which a dependency between the targets would
  # hold back until every module is built.
  add_custom_target(${target}_module_imports ALL DEPENDS ${list} ${args})
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections
                      -Wl,-z,pack-relative-relocs -Wl,--dynamic-list=${list} -Wl,@${args})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list} ${args})
  target_compile_definitions(tempbus_gateway PRIVATE TEMPBUS_VERSION="${PROJECT_VERSION}"
                             TEMPBUS_MODULE_RELATIVE="${TEMPBUS_MODULE_RELATIVE}" TEMPBUS_MODULE_DIR="${TEMPBUS_MODULE_DIR}")
endfunction()

# Every face's running part linked into a test or a bench in place of its
# module: an object library whose table hands them to use_built_in_faces as
# the program starts.
function(tempbus_built_in_faces name)
  get_property(names GLOBAL PROPERTY TEMPBUS_FACE_NAMES)
  get_property(layers GLOBAL PROPERTY TEMPBUS_FACE_LAYERS)
  set(declared "")
  set(listed "")
  foreach(n ${names})
    string(APPEND declared "extern \"C\" const tempbus::FaceModule tempbus_face_${n};\n")
    string(APPEND listed "    &tempbus_face_${n},\n")
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/built_in_faces.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Made by cmake/faces.cmake: every face's running part, linked in.
#include \"gateway/face_modules.h\"

${declared}
namespace {

const tempbus::FaceModule* const kBuiltIn[] = {
${listed}};

const bool kUsed = (tempbus::use_built_in_faces(kBuiltIn), true);

}  // namespace
")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PUBLIC tempbus_gateway ${layers})
endfunction()

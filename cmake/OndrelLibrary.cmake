# ondrel_library(TARGET [QT] SOURCES... [USES targets...])
#
# One library per folder. Its headers are reached as "<folder>/Name.h" through a folder of
# links in the build tree that holds only this folder, so a target sees the headers of the
# targets it declares (and theirs) and no others: an include of an undeclared folder fails to
# compile. The layering check (tools/layering) holds the declared uses to the project's order.
# Without QT the target is plain C++ and the Qt meta-object compiler skips it.
function(ondrel_library target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;USES" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${target} STATIC ${ARG_SOURCES})
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${stage}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  # Made again at every configure, so a build folder follows a source tree that moved.
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${stage}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${stage})
  target_link_libraries(${target} PUBLIC ${ARG_USES} PRIVATE ondrel_warnings)
  if(NOT ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# Include roots: each layer and program sees the headers it may include and no others.
#
# A root is a folder in the build tree holding links to the given paths of the source tree,
# so that `#include "platform/board/machine.h"` resolves for a target given the board's root
# and for no other. A target gets roots as its own (PUBLIC or PRIVATE) include directories;
# nothing is on every target's path.
set(VISTREL_ROOTS_DIR ${CMAKE_BINARY_DIR}/include_roots)

# vistrel_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <root> <path>...): the root
# <root> holds the files or folders <path> (relative to the source tree) and is on
# <target>'s include path.
function(vistrel_include_root target scope root)
  set(dir ${VISTREL_ROOTS_DIR}/${root})
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
      message(FATAL_ERROR "include root ${root}: ${path} is not in the source tree")
    endif()
    get_filename_component(parent ${dir}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${dir}/${path})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${dir}/${path} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${dir})
endfunction()

# vistrel_wall_probe(<name> TARGET <target> ALLOWED <header> FORBIDDEN <header>): a test
# that compiles, with <target>'s include path, a file that includes <ALLOWED> (which must
# be found) and then <FORBIDDEN> (which must not be): it passes only when the compiler stops
# at the forbidden header for want of it. A crossing made possible later fails the test.
function(vistrel_wall_probe name)
  cmake_parse_arguments(P "" "TARGET;ALLOWED;FORBIDDEN" "" ${ARGN})
  set(probe wall_probe_${name})
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/wall_probe.cpp)
  target_include_directories(${probe} PRIVATE
                             $<TARGET_PROPERTY:${P_TARGET},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${probe} PRIVATE WALL_ALLOWED="${P_ALLOWED}"
                             WALL_FORBIDDEN="${P_FORBIDDEN}")
  add_test(NAME wall.${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
  string(REPLACE "." "\\." forbidden_re "${P_FORBIDDEN}")
  # GCC's words for a header not found, and clang's.
  set_tests_properties(wall.${name} PROPERTIES
                       PASS_REGULAR_EXPRESSION
                       "${forbidden_re}: No such file or directory;'${forbidden_re}' file not found"
                       TIMEOUT 120)
endfunction()

# Puts the distribution folder together (run by the `dist` target with cmake -P). Programs go
# in stripped; the archive keeps their permission bits, so the terminal stays executable.
foreach(v DIST_DIR STAGE_DIR INSTALLER EXTRACTOR TERMINAL PACKAGE_DIR)
  if(NOT ${v})
    message(FATAL_ERROR "make_dist: ${v} is not set")
  endif()
endforeach()

function(put_program from to)
  file(COPY_FILE ${from} ${to})
  file(CHMOD ${to} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  if(STRIP)
    execute_process(COMMAND ${STRIP} ${to} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "make_dist: ${STRIP} ${to} failed")
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE ${DIST_DIR} ${STAGE_DIR})
file(MAKE_DIRECTORY ${DIST_DIR} ${STAGE_DIR})

set(members vistrel vistrel.cfg README)
put_program(${TERMINAL} ${STAGE_DIR}/vistrel)
if(HOST)
  put_program(${HOST} ${STAGE_DIR}/vistrel-host)
  list(APPEND members vistrel-host)
endif()
foreach(f vistrel.cfg README)
  file(COPY_FILE ${PACKAGE_DIR}/${f} ${STAGE_DIR}/${f})
  file(CHMOD ${STAGE_DIR}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${DIST_DIR}/vistrel.zip --format=zip ${members}
  WORKING_DIRECTORY ${STAGE_DIR}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "make_dist: the archive could not be written")
endif()
file(REMOVE_RECURSE ${STAGE_DIR})

put_program(${INSTALLER} ${DIST_DIR}/install)
put_program(${EXTRACTOR} ${DIST_DIR}/PKUNZIP.EXE)

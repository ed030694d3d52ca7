# The distribution folder, as the floppy once was: the installer, the extractor and
# "vistrel.zip" with the terminal (and the picture host where it is built), a sample
# "vistrel.cfg" and a README. Built into ${CMAKE_BINARY_DIR}/dist; `make dist` copies it to
# dist/ at the top of the tree.
set(VISTREL_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(host_file $<$<TARGET_EXISTS:vistrel-host>:$<TARGET_FILE:vistrel-host>>)
add_custom_command(
  OUTPUT ${VISTREL_DIST_DIR}/vistrel.zip ${VISTREL_DIST_DIR}/install ${VISTREL_DIST_DIR}/PKUNZIP.EXE
  COMMAND ${CMAKE_COMMAND}
    -DDIST_DIR=${VISTREL_DIST_DIR}
    -DSTAGE_DIR=${CMAKE_BINARY_DIR}/dist-stage
    -DINSTALLER=$<TARGET_FILE:installer>
    -DEXTRACTOR=$<TARGET_FILE:pkunzip>
    -DTERMINAL=$<TARGET_FILE:vistrel>
    -DHOST=${host_file}
    -DPACKAGE_DIR=${CMAKE_SOURCE_DIR}/install/package
    -DSTRIP=${CMAKE_STRIP}
    -P ${CMAKE_SOURCE_DIR}/cmake/make_dist.cmake
  DEPENDS installer pkunzip vistrel $<TARGET_NAME_IF_EXISTS:vistrel-host>
    ${CMAKE_SOURCE_DIR}/cmake/make_dist.cmake
    ${CMAKE_SOURCE_DIR}/install/package/README
    ${CMAKE_SOURCE_DIR}/install/package/vistrel.cfg
  COMMENT "Building the distribution folder ${VISTREL_DIST_DIR}"
  VERBATIM)
add_custom_target(dist ALL DEPENDS ${VISTREL_DIST_DIR}/vistrel.zip)

# Installation as a C++ library: the shared library (libpyxframework.so.<major>
# with its link name), the headers (under include/pyxframework, with their
# folder paths, since they include each other by those paths), a CMake package
# with the imported target pyxframework::pyxframework and a pkg-config file.
# examples/ adds the SystemC host glue and the sample platform's models to the
# same package (pyx_install_example_library below).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PYX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pyxframework)
set(PYX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pyxframework)
set(PYX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The pkg-config files find the prefix from their own place, so an
# installation can be moved (and lib/<multiarch>/pkgconfig is one level deeper).
file(RELATIVE_PATH PYX_PC_TO_PREFIX /${PYX_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" PYX_PC_TO_PREFIX "${PYX_PC_TO_PREFIX}")

install(TARGETS pyxframework EXPORT pyxframeworkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${PYX_INSTALL_INCLUDEDIR})

foreach(dir IN LISTS PYX_SUBSYSTEM_DIRS ITEMS interfaces)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir})
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/ DESTINATION ${PYX_INSTALL_INCLUDEDIR}/${dir}
            FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()

install(EXPORT pyxframeworkTargets NAMESPACE pyxframework:: DESTINATION ${PYX_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/pyxframeworkConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/pyxframeworkConfig.cmake INSTALL_DESTINATION ${PYX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pyxframeworkConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/pyxframeworkConfig.cmake ${CMAKE_BINARY_DIR}/pyxframeworkConfigVersion.cmake
        DESTINATION ${PYX_INSTALL_CMAKEDIR})

configure_file(${CMAKE_SOURCE_DIR}/cmake/pyxframework.pc.in ${CMAKE_BINARY_DIR}/pyxframework.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pyxframework.pc DESTINATION ${PYX_INSTALL_PKGCONFIGDIR})

# pyx_install_example_library(TARGET EXPORT_NAME PC_NAME HEADER_DIR DESCRIPTION REQUIRES)
#   Installs a static library of examples/ as pyxframework::EXPORT_NAME (in
#   pyxframeworkExamplesTargets.cmake, which the package config includes when
#   present), the headers of HEADER_DIR (a folder below examples/) and the
#   pkg-config file PC_NAME.pc, which requires REQUIRES.
function(pyx_install_example_library target export_name pc_name header_dir description requires)
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${export_name}
    OUTPUT_NAME pyxframework_${export_name})
  install(TARGETS ${target} EXPORT pyxframeworkExamplesTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${PYX_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/${header_dir}/
          DESTINATION ${PYX_INSTALL_INCLUDEDIR}/examples/${header_dir}
          FILES_MATCHING PATTERN "*.h")
  set(PYX_PC_NAME ${pc_name})
  set(PYX_PC_DESCRIPTION "${description}")
  set(PYX_PC_REQUIRES "${requires}")
  set(PYX_PC_LIBRARY pyxframework_${export_name})
  get_target_property(defs ${target} INTERFACE_COMPILE_DEFINITIONS)
  set(PYX_PC_CFLAGS "")
  if(defs)
    foreach(d IN LISTS defs)
      string(APPEND PYX_PC_CFLAGS " -D${d}")
    endforeach()
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pyxframework-example.pc.in ${CMAKE_BINARY_DIR}/${pc_name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc_name}.pc DESTINATION ${PYX_INSTALL_PKGCONFIGDIR})
endfunction()

# Called once after the example libraries: their export file.
function(pyx_install_example_exports)
  install(EXPORT pyxframeworkExamplesTargets NAMESPACE pyxframework:: DESTINATION ${PYX_INSTALL_CMAKEDIR})
endfunction()

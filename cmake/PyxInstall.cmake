# Installation as a C++ library is delivered: the shared library, the headers
# (under include/pyxframework, with their folder paths, since they include
# each other by those paths), a CMake package with the imported target
# pyxframework::pyxframework and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PYX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pyxframework)
set(PYX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pyxframework)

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
install(FILES ${CMAKE_BINARY_DIR}/pyxframework.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

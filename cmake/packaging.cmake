# Installation of both libraries and their public headers, with a CMake
# package (find_package(spheraxis) gives spheraxis::spheraxis and
# ombrix::ombrix) and pkg-config files spheraxis.pc and ombrix.pc. Every
# installed file finds the others relative to its own place, so that an
# install tree can be moved (or installed with `cmake --install --prefix`).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SPHERAXIS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/spheraxis)

# the installed spheraxis finds the ombrix installed next to it
if(APPLE)
    set_target_properties(spheraxis PROPERTIES INSTALL_RPATH "@loader_path")
elseif(UNIX)
    set_target_properties(spheraxis PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS ombrix EXPORT ombrix-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS spheraxis EXPORT spheraxis-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ombrix/include/ombrix.h c-api/include/spheraxis.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT ombrix-targets NAMESPACE ombrix:: DESTINATION ${SPHERAXIS_CMAKE_DIR})
install(EXPORT spheraxis-targets NAMESPACE spheraxis:: DESTINATION ${SPHERAXIS_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/spheraxis-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/package/spheraxis-config.cmake
    INSTALL_DESTINATION ${SPHERAXIS_CMAKE_DIR})
# before 1.0, as for the shared libraries' SONAME, the major version tells
# compatible releases apart
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/spheraxis-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/package/spheraxis-config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/package/spheraxis-config-version.cmake
    DESTINATION ${SPHERAXIS_CMAKE_DIR})

# pkg-config: the prefix is found from the file's own directory when the
# install directories are relative to it
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
    set(PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
    set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

function(spheraxis_pkg_config name description requires)
    set(PC_NAME ${name})
    set(PC_DESCRIPTION ${description})
    set(PC_REQUIRES ${requires})
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/package/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

spheraxis_pkg_config(ombrix "Labelled block-sparse tensors with a C interface" "")
spheraxis_pkg_config(spheraxis "Descriptors of atomic structures for machine learning, with gradients"
    "ombrix = ${PROJECT_VERSION}")

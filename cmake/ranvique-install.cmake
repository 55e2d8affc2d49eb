# Install rules: the library (versioned, with its SONAME), the public header,
# the command-line host and the Python package, a CMake package configuration
# with the imported target quillmar::ranvique, and a pkg-config file; and the
# build tree's own package configuration and pkg-config file, which point at
# the build tree.
include(CMakePackageConfigHelpers)

# Two forms of the package files. The build tree's own, at its top, point at
# the build tree (the library built here, the header in the source tree):
#   cmake -S app -B app/build -DCMAKE_PREFIX_PATH=<build>
#   PKG_CONFIG_PATH=<build> pkg-config --cflags --libs quillmar-ranvique
# (pkg-config takes quillmar-ranvique-uninstalled.pc before any installed
# quillmar-ranvique.pc). The install's, which point at the install prefix,
# are made in <build>/for-install, where nothing looks for a package.
set(_ranvique_for_install "${CMAKE_CURRENT_BINARY_DIR}/for-install")

# ranvique_package_files(NAME VERSION DESTINATION): the CMake package's
# NAME-config.cmake (from cmake/NAME-config.cmake.in) in both forms, the
# install's installed into DESTINATION, and NAME-config-version.cmake. The
# SONAME carries the major version, so the package promises the same.
function(ranvique_package_files name version destination)
  set(_in "${PROJECT_SOURCE_DIR}/cmake/${name}-config.cmake.in")
  configure_package_config_file("${_in}" "${CMAKE_CURRENT_BINARY_DIR}/${name}-config.cmake"
    INSTALL_DESTINATION "${CMAKE_CURRENT_BINARY_DIR}"
    INSTALL_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
  configure_package_config_file("${_in}" "${_ranvique_for_install}/${name}-config.cmake"
    INSTALL_DESTINATION "${destination}")
  # One version file serves both forms.
  write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/${name}-config-version.cmake"
    VERSION "${version}"
    COMPATIBILITY SameMajorVersion)
  install(FILES
    "${_ranvique_for_install}/${name}-config.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/${name}-config-version.cmake"
    DESTINATION "${destination}")
endfunction()

set(RANVIQUE_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Folder (under the install prefix) that receives the pkg-config files")

# ranvique_pkgconfig(NAME TARGET): the pkg-config file NAME.pc (from
# cmake/NAME.pc.in) in both forms. The installed one's paths are relative to
# the .pc file itself, so the tree can move (absolute when a folder is given
# as absolute). The build tree's NAME-uninstalled.pc names the folder TARGET
# is linked from (the import library's on Windows, a generator expression
# filled in at generate time) and the header's folder in the source tree; a
# multi-configuration generator gets one a configuration, in <build>/<config>.
function(ranvique_pkgconfig name target)
  set(_in "${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in")
  if(IS_ABSOLUTE "${RANVIQUE_PKGCONFIG_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
     OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(RANVIQUE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(RANVIQUE_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(RANVIQUE_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  else()
    file(RELATIVE_PATH _pc_to_prefix "/prefix/${RANVIQUE_PKGCONFIG_DIR}" "/prefix")
    set(RANVIQUE_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
    set(RANVIQUE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(RANVIQUE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file("${_in}" "${_ranvique_for_install}/${name}.pc" @ONLY)
  install(FILES "${_ranvique_for_install}/${name}.pc" DESTINATION "${RANVIQUE_PKGCONFIG_DIR}")

  set(RANVIQUE_PC_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
  set(RANVIQUE_PC_LIBDIR "$<TARGET_LINKER_FILE_DIR:${target}>")
  set(RANVIQUE_PC_INCLUDEDIR "${PROJECT_SOURCE_DIR}/src")
  set(_staged "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}-uninstalled.pc.in")
  configure_file("${_in}" "${_staged}" @ONLY)
  get_property(_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(_multi_config)
    file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/$<CONFIG>/${name}-uninstalled.pc" INPUT "${_staged}")
  else()
    file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}-uninstalled.pc" INPUT "${_staged}")
  endif()
endfunction()

set(RANVIQUE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quillmar-ranvique" CACHE STRING
    "Folder (under the install prefix) that receives the CMake package files")

set_target_properties(quillmar-ranvique PROPERTIES EXPORT_NAME ranvique)
install(TARGETS quillmar-ranvique EXPORT quillmar-ranvique-targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

if(TARGET ranvique_cli)
  # The host carries the comparison core itself (no shared module needed).
  install(TARGETS ranvique_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(EXPORT quillmar-ranvique-targets
  NAMESPACE quillmar::
  FILE quillmar-ranvique-targets.cmake
  DESTINATION "${RANVIQUE_CMAKE_DIR}")

# CMake: the targets exported from the build tree (the config files and the
# pkg-config file in both forms below).
export(EXPORT quillmar-ranvique-targets
  NAMESPACE quillmar::
  FILE "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique-targets.cmake")
ranvique_package_files(quillmar-ranvique "${PROJECT_VERSION}" "${RANVIQUE_CMAKE_DIR}")
ranvique_pkgconfig(quillmar-ranvique quillmar-ranvique)

# Build trees configured before the two forms were told apart have the
# install's .pc at the top, pointing at nothing there.
file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique.pc")

# The engine library beside the module, in the same forms.
include("${CMAKE_CURRENT_LIST_DIR}/ranvique-engine-install.cmake")

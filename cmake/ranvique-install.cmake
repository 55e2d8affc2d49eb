# Install rules: the library (versioned, with its SONAME), the public header,
# the command-line host and the Python package, a CMake package configuration
# with the imported target quillmar::ranvique, and a pkg-config file; and the
# build tree's own package configuration and pkg-config file, which point at
# the build tree.
include(CMakePackageConfigHelpers)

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

# Two forms of the package files. The build tree's own, at its top, point at
# the build tree (the library built here, the header in the source tree):
#   cmake -S app -B app/build -DCMAKE_PREFIX_PATH=<build>
#   PKG_CONFIG_PATH=<build> pkg-config --cflags --libs quillmar-ranvique
# (pkg-config takes quillmar-ranvique-uninstalled.pc before any installed
# quillmar-ranvique.pc). The install's, which point at the install prefix,
# are made in <build>/for-install, where nothing looks for a package.
set(_ranvique_for_install "${CMAKE_CURRENT_BINARY_DIR}/for-install")

# CMake: the targets exported from the build tree, and the same config file
# with the build tree as its prefix.
export(EXPORT quillmar-ranvique-targets
  NAMESPACE quillmar::
  FILE "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique-targets.cmake")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/quillmar-ranvique-config.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique-config.cmake"
  INSTALL_DESTINATION "${CMAKE_CURRENT_BINARY_DIR}"
  INSTALL_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/quillmar-ranvique-config.cmake.in"
  "${_ranvique_for_install}/quillmar-ranvique-config.cmake"
  INSTALL_DESTINATION "${RANVIQUE_CMAKE_DIR}")
# The SONAME carries the major version, so the package promises the same.
# (One file serves both forms.)
write_basic_package_version_file(
  "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique-config-version.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${_ranvique_for_install}/quillmar-ranvique-config.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique-config-version.cmake"
  DESTINATION "${RANVIQUE_CMAKE_DIR}")

# pkg-config, installed: paths relative to the .pc file itself, so the tree can move.
set(RANVIQUE_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Folder (under the install prefix) that receives quillmar-ranvique.pc")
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
configure_file("${CMAKE_CURRENT_LIST_DIR}/quillmar-ranvique.pc.in"
               "${_ranvique_for_install}/quillmar-ranvique.pc" @ONLY)
install(FILES "${_ranvique_for_install}/quillmar-ranvique.pc" DESTINATION "${RANVIQUE_PKGCONFIG_DIR}")

# pkg-config, the build tree's: the folder the library is linked from (the
# import library's on Windows, a generator expression filled in at generate
# time) and the header's folder in the source tree. A multi-configuration
# generator gets one file a configuration, in <build>/<config>.
set(RANVIQUE_PC_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
set(RANVIQUE_PC_LIBDIR "$<TARGET_LINKER_FILE_DIR:quillmar-ranvique>")
set(RANVIQUE_PC_INCLUDEDIR "${CMAKE_CURRENT_SOURCE_DIR}/src")
configure_file("${CMAKE_CURRENT_LIST_DIR}/quillmar-ranvique.pc.in"
               "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/quillmar-ranvique-uninstalled.pc.in" @ONLY)
get_property(_ranvique_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(_ranvique_multi_config)
  set(_ranvique_pc_build "${CMAKE_CURRENT_BINARY_DIR}/$<CONFIG>/quillmar-ranvique-uninstalled.pc")
else()
  set(_ranvique_pc_build "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique-uninstalled.pc")
endif()
file(GENERATE OUTPUT "${_ranvique_pc_build}"
     INPUT "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/quillmar-ranvique-uninstalled.pc.in")
# Build trees configured before the two forms were told apart have the
# install's .pc at the top, pointing at nothing there.
file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/quillmar-ranvique.pc")

# The engine library beside the module, in the same forms.
include("${CMAKE_CURRENT_LIST_DIR}/ranvique-engine-install.cmake")

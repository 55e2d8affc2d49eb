# Install rules of the engine library, in the same two forms as the module's
# (cmake/ranvique-install.cmake): the installed package files, and the build
# tree's own, which point at the build tree:
#   cmake -S app -B app/build -DCMAKE_PREFIX_PATH=<build>   (find_package(ranvique-engine))
#   PKG_CONFIG_PATH=<build> pkg-config --cflags --libs ranvique-engine
set(RANVIQUE_ENGINE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ranvique-engine" CACHE STRING
    "Folder (under the install prefix) that receives the engine's CMake package files")

set_target_properties(ranvique-engine PROPERTIES EXPORT_NAME ranvique-engine)
install(TARGETS ranvique-engine EXPORT ranvique-engine-targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT ranvique-engine-targets
  NAMESPACE quillmar::
  FILE ranvique-engine-targets.cmake
  DESTINATION "${RANVIQUE_ENGINE_CMAKE_DIR}")
export(EXPORT ranvique-engine-targets
  NAMESPACE quillmar::
  FILE "${CMAKE_CURRENT_BINARY_DIR}/ranvique-engine-targets.cmake")

set(_engine_for_install "${CMAKE_CURRENT_BINARY_DIR}/for-install")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/ranvique-engine-config.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/ranvique-engine-config.cmake"
  INSTALL_DESTINATION "${CMAKE_CURRENT_BINARY_DIR}"
  INSTALL_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/ranvique-engine-config.cmake.in"
  "${_engine_for_install}/ranvique-engine-config.cmake"
  INSTALL_DESTINATION "${RANVIQUE_ENGINE_CMAKE_DIR}")
write_basic_package_version_file(
  "${CMAKE_CURRENT_BINARY_DIR}/ranvique-engine-config-version.cmake"
  VERSION "${RANVIQUE_ENGINE_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${_engine_for_install}/ranvique-engine-config.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/ranvique-engine-config-version.cmake"
  DESTINATION "${RANVIQUE_ENGINE_CMAKE_DIR}")

# pkg-config, installed (relative to the .pc file when the folders are relative).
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
configure_file("${CMAKE_CURRENT_LIST_DIR}/ranvique-engine.pc.in" "${_engine_for_install}/ranvique-engine.pc" @ONLY)
install(FILES "${_engine_for_install}/ranvique-engine.pc" DESTINATION "${RANVIQUE_PKGCONFIG_DIR}")

# pkg-config, the build tree's.
set(RANVIQUE_PC_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
set(RANVIQUE_PC_LIBDIR "$<TARGET_LINKER_FILE_DIR:ranvique-engine>")
set(RANVIQUE_PC_INCLUDEDIR "${CMAKE_CURRENT_SOURCE_DIR}/src")
configure_file("${CMAKE_CURRENT_LIST_DIR}/ranvique-engine.pc.in"
               "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/ranvique-engine-uninstalled.pc.in" @ONLY)
if(_ranvique_multi_config)
  set(_engine_pc_build "${CMAKE_CURRENT_BINARY_DIR}/$<CONFIG>/ranvique-engine-uninstalled.pc")
else()
  set(_engine_pc_build "${CMAKE_CURRENT_BINARY_DIR}/ranvique-engine-uninstalled.pc")
endif()
file(GENERATE OUTPUT "${_engine_pc_build}"
     INPUT "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/ranvique-engine-uninstalled.pc.in")

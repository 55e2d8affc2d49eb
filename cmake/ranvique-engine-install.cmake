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

ranvique_package_files(ranvique-engine "${RANVIQUE_ENGINE_VERSION}" "${RANVIQUE_ENGINE_CMAKE_DIR}")
ranvique_pkgconfig(ranvique-engine ranvique-engine)

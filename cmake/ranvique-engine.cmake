# The engine's C API: libranvique-engine.so / ranvique-engine.dll, beside the
# seven-function module and independent of it. Built from the same core
# objects, the verdict and the PNG writer, plus its own source; it exports
# only the ranvique_ functions of src/ranvique_engine.h.

# The version lives in the engine's header only.
file(STRINGS "${PROJECT_SOURCE_DIR}/src/ranvique_engine.h" _engine_version_lines
     REGEX "^#define RANVIQUE_ENGINE_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(_line IN LISTS _engine_version_lines)
  string(REGEX REPLACE "^#define RANVIQUE_ENGINE_VERSION_([A-Z]+) ([0-9]+)$" "\\1;\\2" _pair "${_line}")
  list(GET _pair 0 _part)
  list(GET _pair 1 _value)
  set(_engine_version_${_part} ${_value})
endforeach()
set(RANVIQUE_ENGINE_VERSION "${_engine_version_MAJOR}.${_engine_version_MINOR}.${_engine_version_PATCH}")

# The core's objects without the seven exports (exports.cpp): their global
# texts are no part of this library.
add_library(ranvique-engine SHARED "${PROJECT_SOURCE_DIR}/src/ranvique_engine.cpp"
  "$<FILTER:$<TARGET_OBJECTS:ranvique_core>,EXCLUDE,[/\\]exports\\.cpp\\.o(bj)?$>")
add_library(quillmar::ranvique-engine ALIAS ranvique-engine)
target_include_directories(ranvique-engine
  PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(ranvique-engine PRIVATE ${RANVIQUE_WARNINGS} ${RANVIQUE_FP_FLAGS})
# The static libraries' objects land in the engine; the verdict and the PNG
# writer are compiled without hidden visibility, so the ELF link keeps every
# symbol but the ranvique_ functions local (version script).
# (The verdict brings the core's usage requirements: its include folder, libm, threads, libdeflate.)
target_link_libraries(ranvique-engine PRIVATE ranvique_verdict ranvique_png)
set_target_properties(ranvique-engine PROPERTIES
  LINKER_LANGUAGE CXX
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  VERSION ${RANVIQUE_ENGINE_VERSION}
  SOVERSION ${_engine_version_MAJOR}
  PUBLIC_HEADER src/ranvique_engine.h)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(ranvique-engine PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/ranvique-engine.map" -Wl,--exclude-libs,ALL)
  set_property(TARGET ranvique-engine APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/ranvique-engine.map")
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(ranvique-engine PRIVATE -Wl,--no-undefined)
  endif()
endif()
if(WIN32)
  set_target_properties(ranvique-engine PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  if(MINGW)
    target_link_options(ranvique-engine PRIVATE -static -Wl,--no-undefined
      "-Wl,--output-def,$<TARGET_FILE_DIR:ranvique-engine>/ranvique-engine.def")
  endif()
endif()

# ---- the C test program of the API: natively, and under Wine for the DLL ----
if(BUILD_TESTING)
  add_executable(ranvique_engine_test "${PROJECT_SOURCE_DIR}/tests/engine/test_engine.c")
  set_target_properties(ranvique_engine_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_include_directories(ranvique_engine_test SYSTEM PRIVATE "${RANVIQUE_STB_INCLUDE_DIR}")
  target_compile_options(ranvique_engine_test PRIVATE ${RANVIQUE_WARNINGS} ${RANVIQUE_SOURCE_FLAGS})
  target_link_libraries(ranvique_engine_test PRIVATE quillmar::ranvique-engine)
  if(MINGW)
    target_link_options(ranvique_engine_test PRIVATE -static)
  endif()
  set(_engine_test_dir "${CMAKE_CURRENT_BINARY_DIR}/engine-test")
  file(MAKE_DIRECTORY "${_engine_test_dir}")
  if(NOT CMAKE_CROSSCOMPILING)
    # Natively, every case is also run through `ranvique stats` and must print the same.
    if(RANVIQUE_BUILD_CLI)
      set(_engine_test_cli "$<TARGET_FILE:ranvique_cli>")
    endif()
    add_test(NAME engine.c_api COMMAND ranvique_engine_test ${_engine_test_cli}
      WORKING_DIRECTORY "${_engine_test_dir}")
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    # The DLL beside the program, as Windows looks for it.
    add_custom_command(TARGET ranvique_engine_test POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:ranvique-engine>" "$<TARGET_FILE_DIR:ranvique_engine_test>")
    add_test(NAME engine.c_api COMMAND ranvique_engine_test WORKING_DIRECTORY "${_engine_test_dir}")
  endif()
  # The closing count, so that a program that dies (under Wine too) fails.
  set_tests_properties(engine.c_api PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "[0-9]+ passed, 0 failed")

  if(WIN32)
    add_test(NAME dll.engine_tables
      COMMAND bash "${PROJECT_SOURCE_DIR}/windows/check_engine_dll.sh" "${CMAKE_OBJDUMP}"
              "$<TARGET_FILE:ranvique-engine>" "$<TARGET_LINKER_FILE:ranvique-engine>")
  endif()

  # The README's example, compiled as written, with the build's own C flags
  # (a sanitizer build's library needs its runtime in the program too).
  if(NOT CMAKE_CROSSCOMPILING AND UNIX)
    add_test(NAME engine.readme_example
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/engine/readme_example.sh" "${PROJECT_SOURCE_DIR}" "${CMAKE_C_COMPILER}"
              "$<TARGET_FILE:ranvique-engine>" "${CMAKE_C_FLAGS}")
  endif()

  # The engine exports only ranvique_ functions, none of the seven module's.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME exports.engine_only_ranvique_names
      COMMAND "${PROJECT_SOURCE_DIR}/tests/check_exports.sh" --prefix ranvique_ "$<TARGET_FILE:ranvique-engine>"
              ranvique_init ranvique_cleanup ranvique_last_error ranvique_similarity
              ranvique_stats ranvique_diff ranvique_perceptual)
  endif()
endif()

# ---- the examples: a C host and a Python host through ctypes, each with only the header and the library ----
if(NOT DEFINED RANVIQUE_BUILD_EXAMPLES OR RANVIQUE_BUILD_EXAMPLES)
  add_executable(ranvique_engine_memory "${PROJECT_SOURCE_DIR}/examples/engine_memory.c")
  set_target_properties(ranvique_engine_memory PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(ranvique_engine_memory PRIVATE ${RANVIQUE_WARNINGS})
  target_link_libraries(ranvique_engine_memory PRIVATE quillmar::ranvique-engine)
  if(BUILD_TESTING AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    # The C example against the DLL under Wine prints what Linux prints.
    add_custom_command(TARGET ranvique_engine_memory POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:ranvique-engine>" "$<TARGET_FILE_DIR:ranvique_engine_memory>")
    add_test(NAME examples.engine_memory_c
      COMMAND bash "${PROJECT_SOURCE_DIR}/examples/check_output.sh" "${PROJECT_SOURCE_DIR}/examples/engine_memory.expected"
              1 "${CMAKE_CROSSCOMPILING_EMULATOR}" "$<TARGET_FILE:ranvique_engine_memory>")
  endif()
  if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
    # Both print the expected text and exit 1 (the region gate fails).
    add_test(NAME examples.engine_memory_c
      COMMAND bash "${PROJECT_SOURCE_DIR}/examples/check_output.sh" "${PROJECT_SOURCE_DIR}/examples/engine_memory.expected"
              1 "$<TARGET_FILE:ranvique_engine_memory>")
    find_program(RANVIQUE_EXAMPLE_PYTHON NAMES python3 HINTS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
    if(RANVIQUE_EXAMPLE_PYTHON)
      add_test(NAME examples.engine_memory_ctypes
        COMMAND bash "${PROJECT_SOURCE_DIR}/examples/check_output.sh" "${PROJECT_SOURCE_DIR}/examples/engine_memory.expected"
                1 "${RANVIQUE_EXAMPLE_PYTHON}" "${PROJECT_SOURCE_DIR}/examples/engine_ctypes.py" "$<TARGET_FILE:ranvique-engine>")
    endif()
  endif()
endif()

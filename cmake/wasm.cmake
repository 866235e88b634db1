# The WebAssembly build (configured with emcmake into build-wasm/omba by
# `./dev.sh build`). libsodium and PCRE2 come prebuilt from build-wasm/deps,
# fmt header-only from its unpacked source and googletest from its Debian
# source; nothing is taken from the machine's /usr/include. Only the portable
# libraries are built: base/json, base/text, base/crypto and the engine, then
# the binding layer and the test programs that run under node.

foreach(setting OMBA_WASM_SODIUM OMBA_WASM_PCRE2 OMBA_WASM_FMT OMBA_WASM_GTEST)
  if(NOT ${setting} OR NOT EXISTS ${${setting}})
    message(FATAL_ERROR "${setting} must name a folder (./dev.sh build sets it)")
  endif()
endforeach()

add_library(PkgConfig::SODIUM STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${OMBA_WASM_SODIUM}/lib/libsodium.a
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${OMBA_WASM_SODIUM}/include
  INTERFACE_INCLUDE_DIRECTORIES ${OMBA_WASM_SODIUM}/include)

add_library(PkgConfig::PCRE2 STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::PCRE2 PROPERTIES
  IMPORTED_LOCATION ${OMBA_WASM_PCRE2}/lib/libpcre2-8.a
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${OMBA_WASM_PCRE2}/include
  INTERFACE_INCLUDE_DIRECTORIES ${OMBA_WASM_PCRE2}/include
  INTERFACE_COMPILE_DEFINITIONS "PCRE2_STATIC;PCRE2_CODE_UNIT_WIDTH=8")

add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${OMBA_WASM_FMT}/include)
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS fmt_header_only)

# googletest without exceptions or threads, as the module itself is built.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${OMBA_WASM_GTEST} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock)
  target_compile_options(${t} PRIVATE -w)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

# Test binaries are listed by the binding folder for this build; the native
# folders' own test lists are not built here.
function(omba_tests name)
endfunction()

add_library(omba_base_core INTERFACE)
target_include_directories(omba_base_core INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(omba_base_core INTERFACE fmt::fmt)

add_subdirectory(base/text)
add_subdirectory(base/json)
add_subdirectory(base/crypto)
add_subdirectory(engine)
add_subdirectory(engine/wasm)

# Shared helpers for the project's targets: our own code builds with warnings as
# errors; third-party headers are included as system headers and stay quiet.

# g++ 12 reports -Wmaybe-uninitialized and -Wrestrict inside libstdc++'s own
# std::variant and std::string code at -O2 (known false positives), so those
# two stay warnings-off; everything else is an error.
function(omba_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
endfunction()

if(OMBA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# omba_library(<name> SOURCES ... [DEPS ...])
function(omba_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  omba_warnings(${name})
endfunction()

# omba_tests(<name> SOURCES ... [DEPS ...]): one GoogleTest binary per folder.
function(omba_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE OMBA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  omba_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS unit)
endfunction()

# In the fuzzing build every library is instrumented for coverage and checked
# by the sanitizers, not only the fuzz targets themselves.
if(OMBA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

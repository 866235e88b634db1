# The WebAssembly outputs: the page's glue module with the module beside it,
# the loader for other script hosts, and the test programs run under node.
set(omba_wasm_link
  -sWASM_BIGINT=1 -sDYNAMIC_EXECUTION=0 -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=1048576
  -sFILESYSTEM=0 -sDISABLE_EXCEPTION_CATCHING=1)

add_executable(omba_engine_wasm bindings.cpp)
target_link_libraries(omba_engine_wasm PRIVATE omba_engine_wasm_api)
omba_warnings(omba_engine_wasm)
set_target_properties(omba_engine_wasm PROPERTIES SUFFIX ".js")
target_link_options(omba_engine_wasm PRIVATE --bind ${omba_wasm_link}
  -sENVIRONMENT=web -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=ombaEngineWasm -sINCOMING_MODULE_JS_API=[wasmBinary,locateFile,instantiateWasm,onRuntimeInitialized]
  --pre-js ${CMAKE_CURRENT_SOURCE_DIR}/glue_pre.js --post-js ${CMAKE_CURRENT_SOURCE_DIR}/glue_post.js)
set_property(TARGET omba_engine_wasm APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/glue_pre.js ${CMAKE_CURRENT_SOURCE_DIR}/glue_post.js)
add_custom_command(TARGET omba_engine_wasm POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E rename omba_engine_wasm.wasm omba_engine_wasm_bg.wasm
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/omba_engine_wasm.cjs omba_engine_wasm.cjs
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)

# Test tables that need neither ICU, files nor Python, built for node. The
# JSON writer's tables are left out: their oracle is the floating-point
# to_chars that this libc++ lacks. The crypto tables assume a 64-bit size_t;
# the module's cryptography is checked against Python by the export tests.
function(omba_wasm_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE OMBA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  omba_warnings(${name})
  set_target_properties(${name} PROPERTIES SUFFIX ".js")
  target_link_options(${name} PRIVATE ${omba_wasm_link} -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sMODULARIZE=1
    -sINITIAL_MEMORY=67108864)
endfunction()

omba_wasm_tests(omba_engine_tests_wasm
  SOURCES
    ${PROJECT_SOURCE_DIR}/engine/tests/timeline_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/signal_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/episode_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/pact_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/evaluation_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/ladder_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/ledger_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/engine_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/engine_host_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/determinism_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/robustness_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/tests/redaction_test.cpp
    ${PROJECT_SOURCE_DIR}/engine/redaction_reference.cpp
    tests/api_test.cpp
  DEPS omba_engine_wasm_api)

omba_wasm_tests(omba_base_tests_wasm
  SOURCES
    ${PROJECT_SOURCE_DIR}/base/json/tests/reader_test.cpp
    ${PROJECT_SOURCE_DIR}/base/json/tests/codec_test.cpp
    ${PROJECT_SOURCE_DIR}/base/text/tests/utf8_test.cpp
    ${PROJECT_SOURCE_DIR}/base/text/tests/chars_test.cpp
    ${PROJECT_SOURCE_DIR}/base/text/tests/white_space_test.cpp
    ${PROJECT_SOURCE_DIR}/base/text/tests/case_mapping_test.cpp
  DEPS omba_base_json omba_base_text)

# The scripted runs whose output the native build compares with its own.
add_executable(omba_scripted_ledgers_wasm tests/scripted_ledgers.cpp)
target_link_libraries(omba_scripted_ledgers_wasm PRIVATE omba_engine_wasm_api)
omba_warnings(omba_scripted_ledgers_wasm)
set_target_properties(omba_scripted_ledgers_wasm PROPERTIES SUFFIX ".js")
target_link_options(omba_scripted_ledgers_wasm PRIVATE ${omba_wasm_link} -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sMODULARIZE=1)

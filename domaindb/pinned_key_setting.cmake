# The pinned-key build setting is empty (no key) or exactly 64 hex digits,
# an Ed25519 public key; anything else stops the configure, because a key
# that does not parse would pin nothing. The folder's CMakeLists includes
# this file; the tests run it alone (cmake -DOMBA_DOMAINDB_PUBLIC_KEY=... -P).
function(omba_check_pinned_key key)
  string(LENGTH "${key}" length)
  if(NOT key STREQUAL "" AND (NOT length EQUAL 64 OR NOT key MATCHES "^[0-9a-fA-F]+$"))
    message(FATAL_ERROR "OMBA_DOMAINDB_PUBLIC_KEY must be empty or 64 hex digits, not \"${key}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  omba_check_pinned_key("${OMBA_DOMAINDB_PUBLIC_KEY}")
endif()

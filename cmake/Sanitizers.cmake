# Whole-build sanitizers: every target, tests included, so nothing runs unchecked.
string(TOLOWER "${VINTRELL_SANITIZE}" _sanitize)
# ON and the other CMake true words mean the default, address.
set(_address_values address on true 1 yes)
if(_sanitize STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(_sanitize IN_LIST _address_values)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
else()
  message(FATAL_ERROR "VINTRELL_SANITIZE: unknown sanitizer '${VINTRELL_SANITIZE}'")
endif()
add_compile_options(${_san})
add_link_options(${_san})

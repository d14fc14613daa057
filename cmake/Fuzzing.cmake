# libFuzzer: its coverage hooks in every target of the tree; only the fuzz targets link the
# fuzzer's own main (tests/fuzz). The sanitizers come from Sanitizers.cmake.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VINTRELL_FUZZ: libFuzzer needs clang (the \"asan\" preset chooses it)")
endif()
string(TOLOWER "${VINTRELL_SANITIZE}" _fuzz_sanitize)
if(NOT _fuzz_sanitize IN_LIST _address_values)
  message(FATAL_ERROR "VINTRELL_FUZZ: the fuzz targets need VINTRELL_SANITIZE=address")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)

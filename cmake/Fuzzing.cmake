# libFuzzer build: ASan + UBSan everywhere and the fuzzer's coverage hooks in every library;
# only the fuzz targets link the fuzzer's own main (vintrell_fuzz_target in tests/fuzz).
set(_fuzz_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${_fuzz_san} -fsanitize=fuzzer-no-link)
add_link_options(${_fuzz_san})

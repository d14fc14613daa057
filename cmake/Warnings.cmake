# Warnings for the project's own targets; dependencies' headers are system headers.
function(vintrell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         -Wnon-virtual-dtor -Wformat=2 -Werror=return-type
                         $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
endfunction()

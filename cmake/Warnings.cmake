# Warnings for the project's own targets; dependencies' headers are system headers.
function(vintrell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                         -Wnon-virtual-dtor -Wformat=2 -Werror=return-type)
endfunction()

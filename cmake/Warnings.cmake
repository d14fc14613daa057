# Warnings for the project's own targets; dependencies' headers are system headers.
option(VINTRELL_WERROR "Treat the project's warnings as errors" OFF)
function(vintrell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         -Wnon-virtual-dtor -Wformat=2 -Werror=return-type
                         -Wconversion -Wsign-conversion -Woverloaded-virtual
                         -Wnull-dereference
                         $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local -Wduplicated-cond -Wlogical-op>
                         $<$<BOOL:${VINTRELL_WERROR}>:-Werror>)
endfunction()

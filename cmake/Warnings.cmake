# Warnings for the project's own targets; dependencies' headers are system headers.
option(VINTRELL_WERROR "Treat the project's warnings as errors" OFF)
function(vintrell_warnings target)
  # GCC's null-dereference analysis misreads QPointer and QScopedPointer once Qt's inline code
  # is inlined, so the Qt folders go without it.
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/gui(/|$)")
    set(null_dereference "")
  else()
    set(null_dereference -Wnull-dereference)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         -Wnon-virtual-dtor -Wformat=2 -Werror=return-type
                         -Wconversion -Wsign-conversion -Woverloaded-virtual
                         ${null_dereference}
                         $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local -Wduplicated-cond -Wlogical-op>
                         $<$<BOOL:${VINTRELL_WERROR}>:-Werror>)
endfunction()

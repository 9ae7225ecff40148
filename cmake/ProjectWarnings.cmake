# Warnings and sanitizers for the project's own targets.
function(tdspec_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TDSPEC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WITH_SANITIZERS)
    string(REPLACE ";" "," _san "${WITH_SANITIZERS}")
    target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${_san})
  endif()
endfunction()

# Warnings are errors on the project's own targets only; third-party headers come in as SYSTEM.
function(replicor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The project's own targets build with -Wall -Wextra; third-party headers come in as SYSTEM.
# Warnings become errors only where we ask for it (our presets and CI): a user's build, with
# whatever compiler and build type, never fails on a warning.
option(REPLICOR_WARNINGS_AS_ERRORS "Turn the project's warnings into errors" OFF)

function(replicor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(REPLICOR_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

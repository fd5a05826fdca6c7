# Warnings for our own targets only; third-party sources keep their defaults. Marks the
# target as ours (the precompiled headers follow the mark).
function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
  set_property(TARGET ${target} PROPERTY CORVANE_OWN_CODE TRUE)
endfunction()

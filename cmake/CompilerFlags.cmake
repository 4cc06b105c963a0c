# The sound is defined to the last bit, so every target is built with the
# compiler's default floating-point semantics: no -ffast-math, no
# -march=native, and no contraction of a * b + c into a fused multiply-add.
set (CMAKE_CXX_STANDARD 17)
set (CMAKE_CXX_STANDARD_REQUIRED ON)
set (CMAKE_CXX_EXTENSIONS OFF)
set (CMAKE_POSITION_INDEPENDENT_CODE ON)

# Plug-in modules share a host process with other plug-ins: export nothing by default.
set (CMAKE_C_VISIBILITY_PRESET hidden)
set (CMAKE_CXX_VISIBILITY_PRESET hidden)
set (CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options (-ffp-contract=off)

# Warnings for the project's own files (JUCE's sources are compiled as they come).
set (QUILTAPE_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)

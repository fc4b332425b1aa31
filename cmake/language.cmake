# The language and the arithmetic, for the desktop build and the browser build alike.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

# The sound must be the same bit for bit on every machine: no fused or reordered arithmetic.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# Warnings fail the build in CI and in scripts/test; a user's newer compiler only warns.
option(ZARIMO_WERROR "Treat warnings as errors" OFF)
if(ZARIMO_WERROR)
  add_compile_options(-Werror)
endif()

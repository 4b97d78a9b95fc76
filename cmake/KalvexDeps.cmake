# GMP, as an imported target; the cross build points GMP_ROOT at its own build of GMP.
find_path(GMP_INCLUDE_DIR gmp.h HINTS ${GMP_ROOT}/include)
find_library(GMP_LIBRARY NAMES gmp libgmp.a HINTS ${GMP_ROOT}/lib)
if(NOT GMP_INCLUDE_DIR OR NOT GMP_LIBRARY)
  message(FATAL_ERROR "GMP not found: run scripts/install-deps (Debian package libgmp-dev)")
endif()
add_library(kalvex_gmp INTERFACE)
target_include_directories(kalvex_gmp INTERFACE ${GMP_INCLUDE_DIR})
target_link_libraries(kalvex_gmp INTERFACE ${GMP_LIBRARY})

# GMP, as an imported target; the cross build points GMP_ROOT at its own build of GMP.
find_path(GMP_INCLUDE_DIR gmp.h HINTS ${GMP_ROOT}/include)
find_library(GMP_LIBRARY NAMES gmp libgmp.a HINTS ${GMP_ROOT}/lib)
if(NOT GMP_INCLUDE_DIR OR NOT GMP_LIBRARY)
  message(FATAL_ERROR "GMP not found: run scripts/install-deps (Debian package libgmp-dev)")
endif()
add_library(kalvex_gmp INTERFACE)
target_include_directories(kalvex_gmp INTERFACE ${GMP_INCLUDE_DIR})
target_link_libraries(kalvex_gmp INTERFACE ${GMP_LIBRARY})

# SQLite, for the results store; the cross build points SQLITE_ROOT at its own build of it.
find_path(SQLITE_INCLUDE_DIR sqlite3.h HINTS ${SQLITE_ROOT}/include)
find_library(SQLITE_LIBRARY NAMES sqlite3 libsqlite3.a HINTS ${SQLITE_ROOT}/lib)
if(NOT SQLITE_INCLUDE_DIR OR NOT SQLITE_LIBRARY)
  message(FATAL_ERROR "SQLite not found: run scripts/install-deps (Debian package libsqlite3-dev)")
endif()
add_library(kalvex_sqlite INTERFACE)
target_include_directories(kalvex_sqlite INTERFACE ${SQLITE_INCLUDE_DIR})
target_link_libraries(kalvex_sqlite INTERFACE ${SQLITE_LIBRARY})

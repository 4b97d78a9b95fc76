# kalvex_find_library(TARGET NAME HEADER LIBRARY ROOT PACKAGE): a library as an interface target;
# the cross build points ROOT at its own build of it.
function(kalvex_find_library target name header library root package)
  find_path(${target}_INCLUDE_DIR ${header} HINTS ${${root}}/include)
  find_library(${target}_LIBRARY NAMES ${library} lib${library}.a HINTS ${${root}}/lib)
  if(NOT ${target}_INCLUDE_DIR OR NOT ${target}_LIBRARY)
    message(FATAL_ERROR "${name} not found: run scripts/install-deps (Debian package ${package})")
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${${target}_INCLUDE_DIR})
  target_link_libraries(${target} INTERFACE ${${target}_LIBRARY})
endfunction()

kalvex_find_library(kalvex_gmp GMP gmp.h gmp GMP_ROOT libgmp-dev)
# SQLite, for the results store.
kalvex_find_library(kalvex_sqlite SQLite sqlite3.h sqlite3 SQLITE_ROOT libsqlite3-dev)

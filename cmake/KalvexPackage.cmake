# The installed C++ library: the big integers and the combinatorics (counts, unranking,
# ranking, the successor and its walk over a slice), as Kalvex::bigint and
# Kalvex::combinatorics, for find_package(Kalvex) and for pkg-config. The engine, the results
# library and the programs' code stay private to the tree.
include(CMakePackageConfigHelpers)

set(KALVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kalvex)
set(_kalvex_public_headers
    bigint/big_integer.h bigint/big_unsigned.h bigint/tagged_word.h bigint/precondition_error.h
    combinatorics/combination.h combinatorics/combination_count.h combinatorics/combination_at_index.h
    combinatorics/combination_rank.h combinatorics/next_combination.h combinatorics/walk_slice.h
    combinatorics/combinations.h
    # The walk's kernels, which walkSlice's template needs; the test hooks stay in the tree.
    combinatorics/internal/walk_kernels.h)
# Under kalvex/, each in its folder: the headers include one another by relative paths, so
# they read the same in the tree and installed.
foreach(header IN LISTS _kalvex_public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kalvex/${folder}
          COMPONENT development)
endforeach()

install(TARGETS kalvex_bigint kalvex_combinatorics EXPORT KalvexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT KalvexTargets NAMESPACE Kalvex:: DESTINATION ${KALVEX_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KalvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KalvexConfig.cmake INSTALL_DESTINATION ${KALVEX_CMAKE_DIR})
# 1.x.y.z answers find_package(Kalvex 1.0): the same major version, this one or older.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KalvexConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KalvexConfig.cmake ${PROJECT_BINARY_DIR}/KalvexConfigVersion.cmake
        DESTINATION ${KALVEX_CMAKE_DIR} COMPONENT development)

# pkg-config: the libraries static, so GMP comes with them (Debian's gmp.pc).
file(RELATIVE_PATH KALVEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KALVEX_PC_TO_PREFIX "${KALVEX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kalvex.pc.in ${PROJECT_BINARY_DIR}/kalvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kalvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# A project outside the tree builds against the installed library, both ways (not in the
# sanitized builds, whose libraries need their run-time libraries linked in).
if(KALVEX_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT KALVEX_SANITIZE AND NOT KALVEX_BUILD_FUZZ)
  add_test(NAME installed_library_test COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-installed-library ${PROJECT_BINARY_DIR})
  set_tests_properties(installed_library_test PROPERTIES LABELS "package")
endif()

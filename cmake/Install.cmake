# Installation: lib/ (the five libraries and the platform library, each as
# lib<name>.so.<version> with its soname link and the lib<name>.so link to build against),
# include/dictation-native/ (one C header per library, the platform's C headers
# dnplatform.h and simdesk.h, and its C++ headers in platform/), bin/pelmora (the trust
# probe), pkg-config files, a CMake package with one component per library, so that
#   find_package(DictationNative REQUIRED COMPONENTS wendrel)
#   target_link_libraries(app DictationNative::wendrel)
# works from the installed tree, and share/doc/dictation-native/ (licence, third-party
# notices, changelog).
include(CMakePackageConfigHelpers)

set(DN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/DictationNative)
set(DN_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/dictation-native)
set(_dn_libs tamsel dovrane wendrel brintel sonvale)
# The pkg-config files find the prefix from where they lie, so an installed tree can move;
# the way up depends on the library folder (lib/ here, lib/<triplet>/ on Debian).
file(RELATIVE_PATH DN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" DN_PC_TO_PREFIX "${DN_PC_TO_PREFIX}")
set(_dn_installed_targets dnplatform)
set(DN_PACKAGE_COMPONENTS dnplatform)

foreach(lib ${_dn_libs})
  if(TARGET ${lib})
    list(APPEND _dn_installed_targets ${lib})
    list(APPEND DN_PACKAGE_COMPONENTS ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(FILES ${PROJECT_SOURCE_DIR}/${lib}/include/${lib}.h DESTINATION ${DN_INSTALL_INCLUDEDIR})
    set(DN_PC_NAME ${lib})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endforeach()

set(DN_PC_NAME dnplatform)
configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/dnplatform.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/dnplatform.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ${_dn_installed_targets} EXPORT DictationNativeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${DN_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/ DESTINATION ${DN_INSTALL_INCLUDEDIR})
if(TARGET pelmora)
  install(TARGETS pelmora EXPORT DictationNativeTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND DN_PACKAGE_COMPONENTS pelmora)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/dictation-native/scenarios
  FILES_MATCHING PATTERN "*.json")
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${DN_INSTALL_DOCDIR})

install(EXPORT DictationNativeTargets NAMESPACE DictationNative:: DESTINATION ${DN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DictationNativeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DictationNativeConfig.cmake INSTALL_DESTINATION ${DN_INSTALL_CMAKEDIR})
# A 1.x host builds against any 1.y: the sonames change only with the major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DictationNativeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DictationNativeConfig.cmake ${PROJECT_BINARY_DIR}/DictationNativeConfigVersion.cmake
  DESTINATION ${DN_INSTALL_CMAKEDIR})

# Installation: lib/ (the five libraries and the simulated desktop), include/ (one C
# header per library, the desktop's control header and the platform's C++ headers),
# bin/ (the trust probe), pkg-config files, and a CMake package so that
#   find_package(DictationNative) + target_link_libraries(app DictationNative::wendrel)
# works from the installed tree.
include(CMakePackageConfigHelpers)

set(DN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/DictationNative)
set(_dn_libs tamsel dovrane wendrel brintel sonvale)
set(_dn_installed_targets dnplatform)

foreach(lib ${_dn_libs})
  if(TARGET ${lib})
    list(APPEND _dn_installed_targets ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(FILES ${PROJECT_SOURCE_DIR}/${lib}/include/${lib}.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    set(DN_PC_NAME ${lib})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endforeach()

set(DN_PC_NAME dnplatform)
configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/dnplatform.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/dnplatform.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ${_dn_installed_targets} EXPORT DictationNativeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET pelmora)
  install(TARGETS pelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/dictation-native/scenarios
  FILES_MATCHING PATTERN "*.json")

install(EXPORT DictationNativeTargets NAMESPACE DictationNative:: DESTINATION ${DN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DictationNativeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DictationNativeConfig.cmake INSTALL_DESTINATION ${DN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DictationNativeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DictationNativeConfig.cmake ${PROJECT_BINARY_DIR}/DictationNativeConfigVersion.cmake
  DESTINATION ${DN_INSTALL_CMAKEDIR})

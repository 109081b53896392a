# Installation of the library for hosts: libzuengine.so (versioned soname), the public C headers,
# a pkg-config file and a CMake package (find_package(ZUEngine), target ZUEngine::zuengine).
# Everything is placed relative to the install prefix, so `cmake --install --prefix DIR` may put
# it anywhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZUEngine)

install(TARGETS zuengine EXPORT ZUEngineTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zuengine
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/zuengine/zuEngineVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuengine)

install(EXPORT ZUEngineTargets NAMESPACE ZUEngine:: DESTINATION ${ZU_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZUEngineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZUEngineConfig.cmake INSTALL_DESTINATION ${ZU_INSTALL_CMAKEDIR})
# Releases of one major version keep the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZUEngineConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZUEngineConfig.cmake
              ${PROJECT_BINARY_DIR}/ZUEngineConfigVersion.cmake
  DESTINATION ${ZU_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place (${pcfiledir}).
file(RELATIVE_PATH ZU_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZU_PC_TO_PREFIX "${ZU_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zuengine.pc.in ${PROJECT_BINARY_DIR}/zuengine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zuengine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

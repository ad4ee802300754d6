# What `cmake --install` gives: headers, library, a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY include/tarvex TYPE INCLUDE)
install(TARGETS tarvexvideo EXPORT tarvexvideo INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/tarvexvideo)
install(EXPORT tarvexvideo NAMESPACE tarvex:: FILE tarvexvideoConfig.cmake
        DESTINATION ${package_folder})
write_basic_package_version_file(tarvexvideoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarvexvideoConfigVersion.cmake DESTINATION ${package_folder})

# Relative to the file itself, so that it holds for any prefix given at install time.
file(RELATIVE_PATH include_from_pkgconfig
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/tarvexvideo.pc.in tarvexvideo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvexvideo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# What a release holds, and how CPack makes it: Kestova-<version>-win32.zip and the installer
# Kestova-<version>-win32.exe, with SHA256SUMS beside them, in <build>/release/.
#   cmake --build --preset default --target package

# Vostrel.dll beside Kestova.exe: Kestova takes it from its own folder. Texts with .txt, so that
# Windows opens them.
install(PROGRAMS $<TARGET_FILE:Kestova> $<TARGET_FILE:Vostrel> DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the Kestova developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A window with one button that asks Vostrel.dll for its status")
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win32")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/release)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sha256sums.cmake)

# The installer, from our own script (cmake/installer/NSIS.template.in).
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/installer)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/host/Kestova.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME Kestova.exe)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)

include(CPack)

# Read by CPack for each package it makes: the installer's name says that it is one
# (Kestova-<version>-win32-setup.exe), beside the zip of the same files.
if(CPACK_GENERATOR STREQUAL "NSIS")
  string(REGEX REPLACE "\\.exe$" "" CPACK_PACKAGE_FILE_NAME "${CPACK_KESTOVA_INSTALLER_NAME}")
endif()

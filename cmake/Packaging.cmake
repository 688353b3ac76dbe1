# What a release holds, and how CPack makes it: Kestova-<version>-win32.zip, the installer
# Kestova-<version>-win32-setup.exe, SHA256SUMS and the winget manifest (winget/), in
# <build>/release/. <version> is KESTOVA_VERSION (cmake/VersionInfo.cmake): 1.1.0 for a release,
# 1.1.0-dev for any other build.
# CPack works in <build>/package/; only what is released is published to <build>/release/.
#   cmake --build --preset default --target package
# docs/releasing.md tells the whole story, signing and winget included.

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${KESTOVA_PUBLISHER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A window with one button that asks Vostrel.dll for its status")
set(CPACK_PACKAGE_VERSION ${KESTOVA_VERSION})
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${KESTOVA_VERSION}-win32")
# The installer's name says what it is, beside the zip (cmake/CPackOptions.cmake gives it to NSIS).
set(CPACK_KESTOVA_ZIP_NAME ${CPACK_PACKAGE_FILE_NAME}.zip)
set(CPACK_KESTOVA_INSTALLER_NAME ${CPACK_PACKAGE_FILE_NAME}-setup.exe)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
set(CPACK_KESTOVA_PRODUCT_VERSION ${KESTOVA_PRODUCT_VERSION})
set(CPACK_KESTOVA_NUMERIC_VERSION ${KESTOVA_NUMERIC_VERSION})
# Without its "Local\\", which CPack's configuration could not hold as it is.
set(CPACK_KESTOVA_RUNNING_MUTEX_NAME ${KESTOVA_RUNNING_MUTEX_NAME})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
# The same key in every version: an update finds the installation it replaces by it.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${PROJECT_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_GENERATOR ZIP NSIS)

# The user's texts, with Windows line ends and .txt, so that Notepad opens and shows them as
# written. The developer's README.md stays in the repository.
set(texts ${CMAKE_BINARY_DIR}/release-texts)
# README.txt's title, "Kestova <version>", underlined to its length.
string(LENGTH "${PROJECT_NAME} ${KESTOVA_VERSION}" length)
string(REPEAT "=" ${length} README_TITLE_RULE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/README.txt.in ${texts}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${texts}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
set(CPACK_RESOURCE_FILE_LICENSE ${texts}/LICENSE.txt)

# Vostrel.dll beside Kestova.exe: Kestova takes it from its own folder.
install(PROGRAMS $<TARGET_FILE:Kestova> $<TARGET_FILE:Vostrel> DESTINATION .)
install(FILES ${texts}/README.txt ${texts}/LICENSE.txt DESTINATION .)
# The installer puts each of these in place, and the uninstaller removes each, one by one: a file
# in use is replaced or removed when Windows restarts (cmake/installer/NSIS.template.in).
set(shipped Kestova.exe Vostrel.dll README.txt LICENSE.txt)
set(CPACK_KESTOVA_PUT_FILES "")
set(CPACK_KESTOVA_REMOVE_FILES "")
# (CPack writes these into its configuration unquoted: names without spaces or quotes.)
foreach(file IN LISTS shipped)
  string(APPEND CPACK_KESTOVA_PUT_FILES "  !insertmacro PutFile ${file}\n")
  string(APPEND CPACK_KESTOVA_REMOVE_FILES "  !insertmacro RemoveFile ${file}\n")
endforeach()

# Signing, when a certificate is given: the staged Kestova.exe and Vostrel.dll before each package
# is made (the build's own files stay unsigned, and bit-identical), the uninstaller and the
# installer as makensis writes them. The password is read from the environment at signing time.
set(KESTOVA_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "Code-signing certificate with its key (.p12 or .pfx) for the release; empty: nothing is signed. Its password: environment variable KESTOVA_SIGNING_PASSWORD")
set(KESTOVA_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures; empty: none")
find_program(OSSLSIGNCODE osslsigncode)
if(KESTOVA_SIGNING_CERTIFICATE AND NOT OSSLSIGNCODE)
  message(FATAL_ERROR "KESTOVA_SIGNING_CERTIFICATE is set, but osslsigncode is not installed (Debian: apt-get install osslsigncode)")
endif()
set(CPACK_KESTOVA_SIGNING_CERTIFICATE ${KESTOVA_SIGNING_CERTIFICATE})
set(CPACK_KESTOVA_TIMESTAMP_URL ${KESTOVA_TIMESTAMP_URL})
set(CPACK_KESTOVA_OSSLSIGNCODE ${OSSLSIGNCODE})
set(CPACK_KESTOVA_CMAKE_COMMAND ${CMAKE_COMMAND})
set(CPACK_KESTOVA_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/sign.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release-sign.cmake)

# Publishing: after each package, the release folder gets it, SHA256SUMS and the winget manifest.
set(KESTOVA_DOWNLOAD_URL "https://example.invalid/kestova/releases/{version}" CACHE STRING
    "The address the release files are published under ({version}: the version); the winget manifest points there")
# The project's home page: the winget manifest's, and the support link of the entry in Apps & features.
set(KESTOVA_PROJECT_URL "https://example.invalid/kestova" CACHE STRING
    "The project's home page, named by the winget manifest and by the installed entry in Apps & features")
set(CPACK_KESTOVA_PROJECT_URL ${KESTOVA_PROJECT_URL})
set(CPACK_KESTOVA_RELEASE_DIRECTORY ${CMAKE_BINARY_DIR}/release)
set(CPACK_KESTOVA_DOWNLOAD_URL ${KESTOVA_DOWNLOAD_URL})
# This version's downloads, as the winget manifest has them: the entry's link to updates.
string(REPLACE "{version}" ${KESTOVA_VERSION} KESTOVA_UPDATE_URL "${KESTOVA_DOWNLOAD_URL}")
set(CPACK_KESTOVA_UPDATE_URL ${KESTOVA_UPDATE_URL})
set(CPACK_KESTOVA_COPYRIGHT ${KESTOVA_COPYRIGHT})
set(CPACK_KESTOVA_LICENSE "MIT")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release-publish.cmake)

# The installer, from our own script (cmake/installer/NSIS.template.in).
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/installer)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/host/Kestova.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/host/Kestova.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME Kestova.exe)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)

include(CPack)

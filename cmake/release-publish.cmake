# Run by CPack after it has made each package (the zip, then the installer), while the package is
# still in CPack's work folder: publishes it into the release folder, which holds only what is
# released: this version's packages, SHA256SUMS over them (sha256sum -c SHA256SUMS), and, once the
# installer is there, the winget manifest of this version in winget/.
set(release ${CPACK_KESTOVA_RELEASE_DIRECTORY})
set(base ${CPACK_PACKAGE_FILE_NAME})
file(MAKE_DIRECTORY ${release})

# Whatever else is there (an earlier version's packages) is not this release.
file(GLOB present RELATIVE ${release} ${release}/*)
foreach(name IN LISTS present)
  if(NOT name MATCHES "^(${base}\\.zip|${base}\\.exe|SHA256SUMS|winget)$")
    file(REMOVE_RECURSE ${release}/${name})
  endif()
endforeach()

foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${file} NAME)
  file(COPY_FILE ${file} ${release}/${name})
endforeach()

# The sums of the files as shipped (signed, where they are).
set(text "")
foreach(name ${base}.exe ${base}.zip)
  if(EXISTS ${release}/${name})
    file(SHA256 ${release}/${name} sum)
    string(APPEND text "${sum}  ${name}\n")
  endif()
endforeach()
file(WRITE ${release}/SHA256SUMS "${text}")

# The winget manifest, in its multi-file form: version, installer and default locale.
set(installer ${release}/${base}.exe)
if(EXISTS ${installer})
  set(WINGET_ID Kestova.Kestova)
  set(WINGET_VERSION ${CPACK_PACKAGE_VERSION})
  file(SHA256 ${installer} WINGET_SHA256)
  string(TOUPPER ${WINGET_SHA256} WINGET_SHA256)
  string(REPLACE "{version}" ${CPACK_PACKAGE_VERSION} url "${CPACK_KESTOVA_DOWNLOAD_URL}")
  string(REGEX REPLACE "/+$" "" url "${url}")
  set(WINGET_INSTALLER_URL "${url}/${base}.exe")
  set(WINGET_PUBLISHER ${CPACK_PACKAGE_VENDOR})
  set(WINGET_NAME ${CPACK_PACKAGE_NAME})
  set(WINGET_LICENSE ${CPACK_KESTOVA_LICENSE})
  set(WINGET_COPYRIGHT ${CPACK_KESTOVA_COPYRIGHT})
  set(WINGET_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION_SUMMARY})
  set(WINGET_PRODUCT_CODE ${CPACK_PACKAGE_INSTALL_REGISTRY_KEY})
  file(REMOVE_RECURSE ${release}/winget)
  foreach(kind version installer locale.en-US)
    set(from ${CMAKE_CURRENT_LIST_DIR}/winget/${kind}.yaml.in)
    if(kind STREQUAL "version")
      set(to ${release}/winget/${WINGET_ID}.yaml)
    else()
      set(to ${release}/winget/${WINGET_ID}.${kind}.yaml)
    endif()
    configure_file(${from} ${to} @ONLY NEWLINE_STYLE LF)
  endforeach()
endif()

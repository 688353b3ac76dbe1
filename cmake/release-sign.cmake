# Run by CPack once it has staged the files, before it makes each package: with a certificate,
# signs the staged Kestova.exe and Vostrel.dll, so that the zip and the installer hold signed
# files while the build's own stay as built.
if(NOT CPACK_KESTOVA_SIGNING_CERTIFICATE)
  return()
endif()
include(${CPACK_KESTOVA_SIGN_SCRIPT})
foreach(name Kestova.exe Vostrel.dll)
  kestova_sign(${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${name} ${CPACK_KESTOVA_SIGNING_CERTIFICATE}
               "${CPACK_KESTOVA_OSSLSIGNCODE}" "${CPACK_KESTOVA_TIMESTAMP_URL}")
endforeach()

# Signs one Windows file in place with osslsigncode: Authenticode, SHA-256, with a time stamp only
# where a server is given.
#   cmake -DFILE=<file> -DCERTIFICATE=<.p12|.pfx> -DOSSLSIGNCODE=<tool> [-DTIMESTAMP_URL=<url>] -P sign.cmake
# or, included: kestova_sign(<file> <certificate> <tool> <timestamp url or "">).
# The certificate's password comes from the environment variable KESTOVA_SIGNING_PASSWORD. A shell
# prints it with its built-in printf into osslsigncode's standard input (-readpass -), so that it is
# on no command line, in no log and in no file.
function(kestova_sign file certificate tool timestamp_url)
  if(NOT tool)
    message(FATAL_ERROR "signing ${file}: osslsigncode is not installed")
  endif()
  set(args sign -pkcs12 ${certificate} -readpass - -h sha256 -n Kestova)
  if(timestamp_url)
    list(APPEND args -ts ${timestamp_url})
  endif()
  set(signed ${file}.signed)
  file(REMOVE ${signed})
  execute_process(COMMAND sh -c [[printf '%s' "$KESTOVA_SIGNING_PASSWORD"]]
                  COMMAND ${tool} ${args} -in ${file} -out ${signed}
                  RESULTS_VARIABLE results OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT results STREQUAL "0;0" OR NOT EXISTS ${signed})
    file(REMOVE ${signed})
    message(FATAL_ERROR "osslsigncode could not sign ${file} (exit codes ${results}):\n${output}")
  endif()
  file(RENAME ${signed} ${file})
  get_filename_component(name ${file} NAME)
  message(STATUS "signed ${name}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED TIMESTAMP_URL)
    set(TIMESTAMP_URL "")
  endif()
  kestova_sign("${FILE}" "${CERTIFICATE}" "${OSSLSIGNCODE}" "${TIMESTAMP_URL}")
endif()

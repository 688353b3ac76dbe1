# A VERSIONINFO resource for a binary, from the project's version: what Explorer's Properties,
# Task Manager and installers show.
#   kestova_version_info(TARGET DESCRIPTION "what the file is")
# The publisher: the company in every shipped file's version information, and the publisher of
# the installer's entry in Apps & features.
set(KESTOVA_PUBLISHER "the Kestova developers")
set(KESTOVA_COPYRIGHT "Copyright (C) 2026 ${KESTOVA_PUBLISHER}")
# The mutex that a running Kestova holds in its session, which its installer looks for. "Local\\":
# one per session, as a user's programs are.
set(KESTOVA_RUNNING_MUTEX "Local\\Kestova.Running")

function(kestova_version_info target)
  cmake_parse_arguments(arg "" "DESCRIPTION" "" ${ARGN})
  get_target_property(kind ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(kind STREQUAL "EXECUTABLE")
    set(VERSION_FILE_TYPE VFT_APP)
    set(VERSION_FILE_NAME ${output_name}.exe)
  else()
    set(VERSION_FILE_TYPE VFT_DLL)
    set(VERSION_FILE_NAME ${output_name}.dll)
  endif()
  set(VERSION_INTERNAL_NAME ${output_name})
  set(VERSION_DESCRIPTION ${arg_DESCRIPTION})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

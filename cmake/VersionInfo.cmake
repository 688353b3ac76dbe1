# The version every file carries, from project(Kestova VERSION ...), and the VERSIONINFO resource
# of each binary: what Explorer's Properties, Task Manager and installers show.
#   kestova_version_info(TARGET DESCRIPTION "what the file is")
#
# A release is built with -DKESTOVA_RELEASE=ON (docs/releasing.md). Any other build is a
# development build and says so: KESTOVA_VERSION is 1.1.0-dev, in the package names, the entry
# in Apps & features and the version strings, and its product version names the commit too
# (1.1.0-dev+0123456789ab), and its fixed version information carries VS_FF_PRERELEASE.
option(KESTOVA_RELEASE "A release build: the project's version as it is, not named a development build" OFF)
set(KESTOVA_COMMIT "" CACHE STRING
    "The commit that a development build names in its product version; empty: the working tree's, asked of git")
set(KESTOVA_NUMERIC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
if(KESTOVA_RELEASE)
  set(KESTOVA_VERSION ${PROJECT_VERSION})
  set(KESTOVA_PRODUCT_VERSION ${PROJECT_VERSION})
  set(KESTOVA_PRERELEASE 0)
else()
  set(KESTOVA_VERSION ${PROJECT_VERSION}-dev)
  set(commit ${KESTOVA_COMMIT})
  find_package(Git QUIET)
  if(NOT commit AND GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit configures again, so that the build names it.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} symbolic-ref -q HEAD
                    OUTPUT_VARIABLE head_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(file ${git_dir}/HEAD ${git_dir}/${head_ref})
      if(git_dir AND EXISTS ${file} AND NOT IS_DIRECTORY ${file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
      endif()
    endforeach()
  endif()
  set(KESTOVA_PRODUCT_VERSION ${KESTOVA_VERSION})
  if(commit)
    string(APPEND KESTOVA_PRODUCT_VERSION "+${commit}")
  endif()
  set(KESTOVA_PRERELEASE VS_FF_PRERELEASE)
endif()
# What this build named, for scripts/reproduce, which builds the same again from a copy.
set(KESTOVA_BUILT_COMMIT "${commit}" CACHE INTERNAL "")

# The publisher: the company in every shipped file's version information, and the publisher of
# the installer's entry in Apps & features.
set(KESTOVA_PUBLISHER "the Kestova developers")
set(KESTOVA_COPYRIGHT "Copyright (C) 2026 ${KESTOVA_PUBLISHER}")
# The mutex that a running Kestova holds in its session, which its installer looks for. "Local\\":
# one per session, as a user's programs are.
set(KESTOVA_RUNNING_MUTEX_NAME "Kestova.Running")
set(KESTOVA_RUNNING_MUTEX "Local\\${KESTOVA_RUNNING_MUTEX_NAME}")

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

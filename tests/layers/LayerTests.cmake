# A file of one layer of the component library that includes a header of a layer that it does not
# link fails to compile; one that includes a header of its own or a lower layer compiles. Each case
# builds one probe of the project in tests/layers, which the first test configures.
set(layer_cases
  # layer        header          compiles
  "base          Forms.h         no"    # the lowest layer names none above it
  "base          FormReader.h    no"
  "base          SafeCall.h      no"
  "description   Controls.h      no"
  "foreign       Forms.h         no"    # the two branches do not see each other
  "windows       SafeCall.h      no"
  "windows       Classes.h       yes"   # and each sees what it builds on
  "windows       FormReader.h    yes"
  "foreign       Classes.h       yes"
)
set(layers_dir ${CMAKE_BINARY_DIR}/layers)
set(probes)
foreach(case IN LISTS layer_cases)
  string(REGEX MATCHALL "[^ ]+" case "${case}")
  list(GET case 0 layer)
  list(GET case 1 header)
  list(APPEND probes "${layer}:${header}")
endforeach()
string(REPLACE ";" "," probes "${probes}")
add_test(NAME Layers.Configure
         COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_SOURCE_DIR}/layers -B ${layers_dir} -G ${CMAKE_GENERATOR}
                 -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} "-DPROBES=${probes}")
set_tests_properties(Layers.Configure PROPERTIES FIXTURES_SETUP layers RESOURCE_LOCK layers TIMEOUT 300)

# What the compiler says of a header that is not on the include path.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(not_found "'@HEADER@' file not found")
else()
  set(not_found "@HEADER@: No such file or directory")
endif()
set(count 0)
foreach(case IN LISTS layer_cases)
  string(REGEX MATCHALL "[^ ]+" case "${case}")
  list(GET case 0 layer)
  list(GET case 1 header)
  list(GET case 2 compiles)
  math(EXPR count "${count} + 1")
  set(build ${CMAKE_COMMAND} --build ${layers_dir} --target probe_${count})
  string(REPLACE ".h" "" name ${header})
  string(SUBSTRING ${layer} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${layer} 1 -1 rest)
  set(layer ${first}${rest})
  if(compiles)
    set(name Layers.${layer}Includes${name})
    add_test(NAME ${name} COMMAND ${build})
  else()
    set(name Layers.${layer}CannotInclude${name})
    string(REPLACE "@HEADER@" ${header} expected "${not_found}")
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -DEXIT_CODE=1 "-DEXPECTED=${expected}" -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_failure.cmake
                     ${build})
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED layers RESOURCE_LOCK layers TIMEOUT 300)
endforeach()

# Link-time optimisation for the product's own code, and for nothing else: GoogleTest cannot take
# part, and a test program that links a library's LTO objects beside ordinary ones clashes. So a
# library that the product uses gets a twin of the same sources built for LTO, as an object
# library, and the product links the twins; the tests keep linking the ordinary libraries.
include(CheckIPOSupported)
check_ipo_supported(RESULT PRODUCT_LTO OUTPUT lto_message LANGUAGES CXX)
if(NOT PRODUCT_LTO)
  message(STATUS "No link-time optimisation: ${lto_message}")
endif()

# lto_program(<target>): links the target with link-time optimisation. GCC 12 stops with an
# internal error (binds_to_current_def_p) when it splits the program into partitions; the program
# is small enough for one.
function(lto_program target)
  set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ${PRODUCT_LTO})
  if(PRODUCT_LTO)
    target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-flto-partition=one>)
  endif()
endfunction()

# lto_twin(<library>): <library>_lto, an object library of the library's sources with its
# options, include folders and links, where each linked library that has a twin is replaced by it.
function(lto_twin name)
  get_target_property(dir ${name} SOURCE_DIR)
  get_target_property(sources ${name} SOURCES)
  list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/]")
  add_library(${name}_lto OBJECT ${sources})
  target_include_directories(${name}_lto PUBLIC $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  get_target_property(links ${name} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link}_lto)
      set(link ${link}_lto)
    endif()
    target_link_libraries(${name}_lto PUBLIC ${link})
  endforeach()
  set_target_properties(${name}_lto PROPERTIES INTERPROCEDURAL_OPTIMIZATION ${PRODUCT_LTO})
endfunction()

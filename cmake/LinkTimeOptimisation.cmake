# Link-time optimisation for the product's own code, and for nothing else: GoogleTest cannot take
# part. The libraries that Kestova.exe is made of are compiled for it; with GCC into fat objects,
# which hold the ordinary machine code beside the optimiser's, so that the test programs link the
# same libraries without it. (clang 14 makes no fat objects: there lld optimises whatever links
# the libraries' bitcode, the test programs too.)
include(CheckIPOSupported)
check_ipo_supported(RESULT PRODUCT_LTO OUTPUT lto_message LANGUAGES CXX)
if(NOT PRODUCT_LTO)
  message(STATUS "No link-time optimisation: ${lto_message}")
endif()

# A GCC link without the optimisation takes the fat objects' machine code alone: its linker plugin
# would read their other half too, and clash with the program's own objects on every COMDAT.
if(PRODUCT_LTO)
  target_link_options(project_options INTERFACE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<BOOL:$<TARGET_PROPERTY:INTERPROCEDURAL_OPTIMIZATION>>>>:-fno-use-linker-plugin>)
endif()

# lto_library(<library>...): compiles each library for link-time optimisation. With clang the
# whole program is optimised as one (as GCC does here), not in ThinLTO's separate parts: its
# Kestova.exe is a tenth smaller for it.
function(lto_library)
  foreach(library IN LISTS ARGN)
    set_target_properties(${library} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ${PRODUCT_LTO})
    if(PRODUCT_LTO)
      target_compile_options(${library} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-ffat-lto-objects>
                                                $<$<CXX_COMPILER_ID:Clang>:-flto=full>)
    endif()
  endforeach()
endfunction()

# lto_program(<target>): links the target with link-time optimisation. GCC 12 stops with an
# internal error (binds_to_current_def_p) when it splits the program into partitions; the program
# is small enough for one.
function(lto_program target)
  set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ${PRODUCT_LTO})
  if(PRODUCT_LTO)
    target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-flto-partition=one>
                                          $<$<CXX_COMPILER_ID:Clang>:-flto=full>)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-flto=full>)
  endif()
endfunction()

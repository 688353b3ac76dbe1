# Cross toolchain for 32-bit x86 Windows with clang and lld, on the same mingw-w64 headers and
# libraries and the same GCC run time (libstdc++, libgcc, libssp) as the GCC toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triple i686-w64-mingw32)
set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_RC_COMPILER  ${triple}-windres)
set(CMAKE_C_COMPILER_TARGET   ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_ASM_COMPILER_TARGET ${triple})

# GCC's own folder of the cross compiler: libstdc++'s headers, libgcc, crtbegin.o and crtend.o.
execute_process(COMMAND ${triple}-gcc-win32 -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_dir ${libgcc} DIRECTORY)
set(sysroot /usr/${triple})

# clang does not find the "12-win32" folder by itself. -B makes it link GCC's crtbegin.o and
# crtend.o: mingw-w64's own are empty, and without the unwind tables they register, every C++
# throw would end in std::terminate.
set(cxx_includes "-stdlib++-isystem ${gcc_dir}/include/c++ -stdlib++-isystem ${gcc_dir}/include/c++/${triple} -stdlib++-isystem ${gcc_dir}/include/c++/backward")
set(CMAKE_C_FLAGS_INIT   "--sysroot=${sysroot}")
set(CMAKE_ASM_FLAGS_INIT "--sysroot=${sysroot}")
set(CMAKE_CXX_FLAGS_INIT "--sysroot=${sysroot} ${cxx_includes}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -B${gcc_dir} -L${gcc_dir}")
endforeach()

set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

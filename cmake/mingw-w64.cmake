# Cross compiling for 64-bit Windows with Debian's mingw-w64 (posix threads: Qt's and the
# coroutines' std::thread and std::mutex need them).
#
# The libraries come from the prefix that scripts/windows-toolchain makes (qt6-mingw/ and
# deps/ under it): give it as -DKAVREL_WINDOWS_TOOLCHAIN=<prefix> or in the environment
# variable of the same name (`scripts/windows-toolchain --print-prefix` prints it). Projects
# load this file through Qt's qt6-mingw/lib/cmake/Qt6/qt.toolchain.cmake with
# -DQT_CHAINLOAD_TOOLCHAIN_FILE=<this file>; scripts/windows-toolchain builds Qt itself
# with it directly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVREL_MINGW_TRIPLE}-windres)
# The compilers' "-posix" suffix hides the binutils' prefix from CMake's own search.
foreach(tool AR RANLIB STRIP NM OBJDUMP OBJCOPY)
    string(TOLOWER ${tool} name)
    set(CMAKE_${tool} /usr/bin/${KAVREL_MINGW_TRIPLE}-${name} CACHE FILEPATH "")
endforeach()

if(NOT KAVREL_WINDOWS_TOOLCHAIN AND DEFINED ENV{KAVREL_WINDOWS_TOOLCHAIN})
    set(KAVREL_WINDOWS_TOOLCHAIN "$ENV{KAVREL_WINDOWS_TOOLCHAIN}")
endif()
set(KAVREL_WINDOWS_TOOLCHAIN "${KAVREL_WINDOWS_TOOLCHAIN}" CACHE PATH
    "Prefix holding qt6-mingw/ and deps/ (scripts/windows-toolchain --print-prefix)")
# try_compile projects read this file again; they see the cache variable only through here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVREL_WINDOWS_TOOLCHAIN)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVREL_MINGW_TRIPLE})
if(KAVREL_WINDOWS_TOOLCHAIN)
    list(APPEND CMAKE_FIND_ROOT_PATH ${KAVREL_WINDOWS_TOOLCHAIN}/qt6-mingw
        ${KAVREL_WINDOWS_TOOLCHAIN}/deps)
endif()
# Programs run on this machine; libraries, headers and packages are only the Windows ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

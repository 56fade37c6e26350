# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix
# threads variant, whose C++ library has std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; the build's tools are the host's.
# Qt for Windows (CMAKE_PREFIX_PATH, made by scripts/build-windows.sh) counts
# as the target's too; its host half (moc, rcc, uic) is the host's own Qt,
# which Qt finds through QT_HOST_PATH by itself.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that use Qt run on the compiler's runtime DLLs, deployed beside
# them with Qt's own (cmake/WindowsDeploy.cmake). The few that must run from
# any folder on their own, like the test probe, link it statically
# (BASEKEEP_MINGW_STATIC in tests/CMakeLists.txt).

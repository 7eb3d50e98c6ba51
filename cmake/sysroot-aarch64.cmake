# A plain cross toolchain with a sysroot, as Buildroot and Yocto write one: the compilers by
# their triplet, the target's root in CMAKE_SYSROOT, pkg-config looking only there. Nothing of
# Debian's multiarch set-up is assumed of the host.
#   cmake -S . -B build-sysroot -DCMAKE_TOOLCHAIN_FILE=cmake/sysroot-aarch64.cmake \
#         -DZV_SYSROOT=/path/to/sysroot -DZV_BOX=ON -DBUILD_TESTING=OFF
# (cmake/make-sysroot.sh arm64 DIR makes such a root from Debian's arm64 packages.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZV_CROSS_PREFIX aarch64-linux-gnu- CACHE STRING "The cross compilers' prefix")
set(ZV_SYSROOT "$ENV{ZV_SYSROOT}" CACHE PATH "The target's root")
# the compiler checks' projects see the same
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZV_SYSROOT ZV_CROSS_PREFIX)
if(NOT ZV_SYSROOT)
  message(FATAL_ERROR "ZV_SYSROOT: the target's root (cmake/make-sysroot.sh arm64 DIR makes one)")
endif()
set(CMAKE_C_COMPILER ${ZV_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${ZV_CROSS_PREFIX}g++)
set(CMAKE_SYSROOT ${ZV_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config: the target's .pc files only, their paths inside the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ZV_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
  "${ZV_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${ZV_SYSROOT}/usr/lib/pkgconfig:${ZV_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Cross-building with Debian's cross toolchain (crossbuild-essential-<arch>) against the
# target's multiarch -dev packages (libpixman-1-dev:<arch> ...). Included by the per-target
# toolchain files, which set ZV_TRIPLET, ZV_DEB_ARCH and ZV_QEMU_ARCH first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZV_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZV_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZV_TRIPLET})

# pkg-config sees the target's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZV_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs (the emulator, python, qemu-system) are the build machine's; libraries and headers
# come from the multiarch directories, which CMAKE_LIBRARY_ARCHITECTURE selects.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Test programs run on the target's instruction set through qemu-user; the target's loader and
# libraries are where the multiarch packages put them, so qemu needs no prefix.
find_program(ZV_QEMU_USER qemu-${ZV_QEMU_ARCH}-static qemu-${ZV_QEMU_ARCH})
if(NOT ZV_QEMU_USER)
  message(FATAL_ERROR "qemu-${ZV_QEMU_ARCH}-static is missing (Debian: qemu-user-static)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZV_QEMU_USER} CACHE FILEPATH "runs the target's programs")
# The Debian architecture of the package (packaging/).
set(ZV_DEB_ARCH ${ZV_DEB_ARCH} CACHE STRING "Debian architecture of the package")

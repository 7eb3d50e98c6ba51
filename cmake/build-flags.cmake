# The flags every build of the program gets, whatever builds it.
#
# Debian's build flags, as a package's build asks dpkg-buildflags for them with
# hardening=+all: _FORTIFY_SOURCE, the stack protector, format checks, and a read-only
# relocation table bound at start (-z relro -z now). The build type keeps its own -O and -g.
# A cross build asks for the target's flags (DEB_HOST_ARCH from its toolchain file). The
# usual DEB_*FLAGS_APPEND / _STRIP variables of dpkg-buildflags work here too.
# On by default where dpkg-buildflags is on PATH (Debian and its derivatives); elsewhere
# (Buildroot, Yocto) the flags are the caller's, CMAKE_<LANG>_FLAGS as CMake takes them.
find_program(ZV_DPKG_BUILDFLAGS dpkg-buildflags NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX)
if(ZV_DPKG_BUILDFLAGS)
  set(zv_deb_default ON)
else()
  set(zv_deb_default OFF)
endif()
option(ZV_DEB_BUILDFLAGS "Build with Debian's hardening flags (dpkg-buildflags)" ${zv_deb_default})
if(ZV_DEB_BUILDFLAGS)
  if(NOT ZV_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags is missing (Debian: dpkg-dev); -DZV_DEB_BUILDFLAGS=OFF builds without Debian's flags")
  endif()
  set(zv_host_arch)
  if(ZV_DEB_ARCH)
    set(zv_host_arch DEB_HOST_ARCH=${ZV_DEB_ARCH})
  endif()
  foreach(var CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${zv_host_arch}
              ${ZV_DPKG_BUILDFLAGS} --get ${var}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE zv_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zv_rc)
    if(NOT zv_rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${var} failed")
    endif()
    separate_arguments(zv_flags UNIX_COMMAND "${zv_flags}")
    list(FILTER zv_flags EXCLUDE REGEX "^-(O.*|g)$")
    set(zv_deb_${var} ${zv_flags})
  endforeach()
  message(STATUS "Debian build flags: ${zv_deb_CPPFLAGS} ${zv_deb_CXXFLAGS} ${zv_deb_LDFLAGS}")
  add_compile_options(${zv_deb_CPPFLAGS}
    "$<$<COMPILE_LANGUAGE:C>:${zv_deb_CFLAGS}>" "$<$<COMPILE_LANGUAGE:CXX>:${zv_deb_CXXFLAGS}>")
  add_link_options(${zv_deb_LDFLAGS})
endif()

# A 32-bit build (armhf) with 64-bit file offsets and inode numbers, or fstat fails with
# EOVERFLOW on XFS, btrfs, NFS or an overlay, and with a 64-bit time_t, which outlives 2038.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

# armhf (32-bit ARMv7 boxes, hard float).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DZV_BOX=ON
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZV_TRIPLET arm-linux-gnueabihf)
set(ZV_DEB_ARCH armhf)
set(ZV_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

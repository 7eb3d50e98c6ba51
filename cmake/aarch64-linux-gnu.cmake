# arm64 (64-bit ARM boxes).  cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DZV_BOX=ON
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZV_TRIPLET aarch64-linux-gnu)
set(ZV_DEB_ARCH arm64)
set(ZV_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

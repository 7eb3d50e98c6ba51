# The two commands for a fresh Debian machine:
#   make demo      install what is missing, build, run the menu from demo/
#   make test      install what is missing, build, run every test
# and a few more:
#   make build     configure and build in $(BUILD)
#   make install   install the program, the demo and the manual page under $(PREFIX)
#   make uninstall remove what make install put there
#   make package   build the .deb and check its contents and control data
#   make deps      install the missing Debian packages only
#   make cross-arm64, make cross-armhf   an ARM box's build, tests under emulation, package
#   make package-box  the x86-64 box's build (no X11, no Wayland) in $(BOX_BUILD), its .deb
#   make image        a bootable box image from Debian 12's packages in $(BOX_BUILD)/image
#   make image-test   the image booted in qemu under systemd: the service's checks, boot times
#   make image-arm64  the same image for an arm64 box in build-arm64/image, booted in qemu
#   make cross-sysroot  an arm64 box build as Buildroot or Yocto drive it (toolchain file, sysroot)

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
# Where make install puts things; DESTDIR, when given, is put in front of every path.
PREFIX   ?= /usr/local
DESTDIR  ?=
# The Debian packages the build, the tests and the demo need; CI installs the same list.
PACKAGES := $(shell cat .ci/packages 2>/dev/null)
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)

.PHONY: all demo test build configure deps package clean cross-arm64 cross-armhf
.PHONY: package-box image image-test cross-sysroot image-arm64 image-arm64-build

all: build

# Installed: dpkg's status letter i, or t/W (unpacked and configured, a trigger still to run).
# Another apt or dpkg at work (an unattended upgrade) is waited for, up to APT_LOCK_WAIT seconds
# (dpkg's lock through apt's own time-out, the package lists' lock by trying again).
APT_LOCK_WAIT ?= 900
deps:
	@missing=; \
	for p in $(PACKAGES); do \
	  case "$$(dpkg-query -W -f='$${db:Status-Abbrev}' "$$p" 2>/dev/null)" in \
	  ?[itW]*) ;; *) missing="$$missing $$p" ;; \
	  esac; \
	done; \
	if [ -z "$$missing" ]; then exit 0; fi; \
	echo "Installing the missing Debian packages:$$missing"; \
	if [ "$$(id -u)" = 0 ]; then sudo=; \
	elif command -v sudo >/dev/null 2>&1; then sudo=sudo; \
	else echo "Not root and no sudo: as root run  apt-get install$$missing" >&2; exit 1; fi; \
	for a in $$(printf '%s\n' $$missing | sed -n 's/.*:\(.*\)/\1/p' | sort -u); do \
	  dpkg --print-foreign-architectures | grep -qx "$$a" || $$sudo dpkg --add-architecture "$$a" || exit 1; \
	done; \
	apt="env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=$(APT_LOCK_WAIT)"; \
	waited=0; until $$sudo $$apt update; do \
	  [ $$waited -lt $(APT_LOCK_WAIT) ] || exit 1; \
	  echo "apt-get update failed (another apt at work?): again in 10 s"; sleep 10; waited=$$((waited + 10)); \
	done; \
	$$sudo $$apt install -y --no-install-recommends $$missing

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(GENERATOR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# the demo needs only the program and the close-request helper of its walk
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target zentravol-menu zv-close
	demo/run-demo.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

package: build
	packaging/check-deb.sh $(BUILD)

.PHONY: install uninstall
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	packaging/uninstall.sh $(BUILD) "$(PREFIX)" "$(DESTDIR)"

clean:
	rm -rf $(BUILD)

# ARM boxes: a box build (no SDL2, no Xlib) with Debian's cross toolchain in build-arm64 or
# build-armhf, its tests under qemu-user, its package; for arm64 also the menu on an emulated
# ARM box. The packages: the build tools (the first line of .ci/packages) and the line of
# .ci/packages-extra for that architecture, with what its tests need; no desktop.
cross-arm64 cross-armhf: cross-%:
	@$(MAKE) --no-print-directory deps PACKAGES="$$(head -n 1 .ci/packages) $$(grep -w 'crossbuild-essential-$*' .ci/packages-extra)"
	JOBS=$(JOBS) cmake/cross-build.sh $* build-$*

# The x86-64 box (a mini PC by the TV): a box build (no X11 or Wayland libraries in its Depends),
# its package checked as `make package` checks the desktop's. Then the box image: Debian 12's
# packages with mmdebstrap, the package and its service set up as docs/bare-box.md says (only
# built again when its inputs change), and its test in qemu. The image's tools are in the line
# of .ci/packages-extra that names mmdebstrap.
BOX_BUILD ?= build-box
BOX_DEB    = $(BOX_BUILD)/deb/zentravol-menu_*_amd64.deb
package-box:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES)"
	@[ -f $(BOX_BUILD)/CMakeCache.txt ] || cmake -S . -B $(BOX_BUILD) $(GENERATOR) -DZV_BOX=ON \
	    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build $(BOX_BUILD) -j $(JOBS)
	packaging/check-deb.sh $(BOX_BUILD)

# ROOT_PASSWORD_HASH: a file with root's password hash for the image (else root is locked).
ROOT_PASSWORD_HASH ?=
IMAGE_OPTIONS = $(if $(ROOT_PASSWORD_HASH),-p $(ROOT_PASSWORD_HASH))
image: package-box
	@$(MAKE) --no-print-directory deps PACKAGES="$$(grep -w mmdebstrap .ci/packages-extra)"
	image/build-image.sh $(IMAGE_OPTIONS) $(BOX_DEB) $(BOX_BUILD)/image

image-test: image
	ctest --test-dir $(BOX_BUILD) -L image --output-on-failure

# arm64: the cross build's package (cmake/cross-build.sh's tree), the image built the same way,
# then booted in qemu-system-aarch64 (image/run-image-test.py --arch arm64, its own kernel
# started directly). mmdebstrap runs the arm64 root's maintainer scripts through qemu-user:
# build-image.sh mounts binfmt_misc and registers qemu-user-static's qemu-aarch64 when the
# kernel does not know it yet (root may). image-arm64-build: the image alone.
ARM64_BUILD ?= build-arm64
image-arm64-build:
	@$(MAKE) --no-print-directory deps PACKAGES="$$(head -n 1 .ci/packages) $$(grep -w 'crossbuild-essential-arm64' .ci/packages-extra) $$(grep -w mmdebstrap .ci/packages-extra)"
	@[ -f $(ARM64_BUILD)/CMakeCache.txt ] || cmake -S . -B $(ARM64_BUILD) $(GENERATOR) -DZV_BOX=ON \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	packaging/check-deb.sh $(ARM64_BUILD)
	image/build-image.sh -a arm64 $(IMAGE_OPTIONS) $(ARM64_BUILD)/deb/zentravol-menu_*_arm64.deb $(ARM64_BUILD)/image

image-arm64: image-arm64-build
	python3 image/run-image-test.py --arch arm64 --work $(ARM64_BUILD)/image-work $(ARM64_BUILD)/image

# The cross build as Buildroot and Yocto drive CMake: a plain toolchain file, CMAKE_SYSROOT and
# PKG_CONFIG_SYSROOT_DIR on a root unpacked from Debian's arm64 packages, with no dpkg-buildflags
# and no Python on PATH (cmake/sysroot-build.sh). The arm64 line of .ci/packages-extra has
# its tools (and adds the architecture to apt, which the root's download needs).
cross-sysroot:
	@$(MAKE) --no-print-directory deps PACKAGES="$$(head -n 1 .ci/packages) $$(grep -w 'crossbuild-essential-arm64' .ci/packages-extra)"
	JOBS=$(JOBS) cmake/sysroot-build.sh build-sysroot

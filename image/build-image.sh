#!/bin/sh
# A bootable box image from Debian 12's packages: a root made by mmdebstrap with systemd, udev,
# logind, the kernel and the box package (its Recommends, the voice guide's, included), set up
# as docs/bare-box.md's steps 2 to 4 say, the way an image build does them: in a chroot, with
# no running systemd (units enabled through `systemctl --root`).
#
# The result, in OUT:
#   disk.img       GPT disk: an EFI system partition (systemd-boot, the kernel, the initrd)
#                  and the root file system (ext4, label zvroot): dd it onto a USB stick or SD card
#   vmlinuz, initrd.img   the image's own kernel and initrd, for a direct boot in qemu
#   cmdline        the kernel command line of the boot entry
#   inputs.sha256  what the image was built from: the same inputs build nothing again
#
# Root's account is locked unless -p names a file with its password's hash (crypt(3), one
# line: `mkpasswd -m yescrypt` of Debian's whois, or `openssl passwd -6`); no password in the
# clear goes into the image or its inputs.
#
# The archive: the Debian 12 mirror this machine's apt uses (its bookworm sources). An arm64
# root on an x86-64 machine runs its package scripts through qemu-user: the kernel's binfmt_misc
# is mounted and qemu-aarch64 registered (qemu-user-static's entry) when they are not.
#   Usage: image/build-image.sh [-a amd64|arm64] [-p HASH-FILE] PACKAGE.deb OUT
set -eu
arch=amd64
hash_file=
while [ $# -gt 2 ]; do
    case $1 in
    -a) arch=$2; shift 2 ;;
    -p) hash_file=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# = 2 ] || { echo "usage: $0 [-a amd64|arm64] [-p HASH-FILE] PACKAGE.deb OUT" >&2; exit 2; }
deb=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
case $arch in
amd64) efi=x64; efi_name=BOOTX64.EFI; qemu_user=x86_64 ;;
arm64) efi=aa64; efi_name=BOOTAA64.EFI; qemu_user=aarch64 ;;
*) echo "build-image: no image for $arch" >&2; exit 2 ;;
esac
root_hash=
if [ -n "$hash_file" ]; then
    root_hash=$(cat "$hash_file")
    # crypt(3)'s form: $id$..., one line, no blank or colon (which would end the shadow field).
    case $root_hash in
    \$*\$*\$*) ;;
    *) echo "build-image: $hash_file holds no password hash (\$id\$salt\$hash): a password in the clear is not taken" >&2; exit 2 ;;
    esac
    case $root_hash in
    *[[:space:]:]*) echo "build-image: $hash_file: one hash on one line, no blanks or colons" >&2; exit 2 ;;
    esac
fi
for tool in mmdebstrap mke2fs mkfs.vfat mcopy mmd sfdisk dpkg-deb; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "build-image: $tool is missing (Debian: mmdebstrap e2fsprogs dosfstools mtools fdisk dpkg)" >&2; exit 77; }
done

# What goes into the image, beside the box package and what it needs and recommends: the boot
# (systemd as init, udev for the modules and the devices' groups, the kernel and its initrd,
# zstd to pack it, the EFI boot loader), logind as an ordinary Debian box has it, the console
# tools of the guide (kbd), and what the sample script's items call (ip, ps, free).
PACKAGES="systemd systemd-sysv udev kmod dbus libpam-systemd initramfs-tools linux-image-$arch
systemd-boot-efi zstd kbd iproute2 procps e2fsprogs"
LABEL=zvroot
CMDLINE="root=LABEL=$LABEL ro quiet"
ESP_MIB=160

# The inputs: this script, the package's files and control data, the architecture and the
# list. The same inputs give the image that is there already.
sum=$( {
    cat "$0" "$here/box-setup.sh" "$here/esp-kernel.sh"
    echo "$arch $PACKAGES $root_hash"
    dpkg-deb -f "$deb"
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf -
} | sha256sum | cut -d' ' -f1)
if [ -f "$out/inputs.sha256" ] && [ "$(cat "$out/inputs.sha256")" = "$sum" ] && [ -f "$out/disk.img" ]; then
    echo "image: $out/disk.img is built from the same inputs"
    exit 0
fi

# The bookworm sources of this machine's apt (its Debian mirror and the security archive).
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
    awk '$2 ~ /^bookworm(-updates|-security)?$/ && !seen[$0]++ { print "deb " $1 " " $2 " main" }')
[ -n "$sources" ] || { echo "build-image: this machine's apt has no Debian 12 (bookworm) sources" >&2; exit 1; }

# A foreign root's programs run through qemu-user: binfmt_misc must know the architecture.
if [ "$(dpkg --print-architecture)" != "$arch" ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-$qemu_user ]; then
    entry=/usr/lib/binfmt.d/qemu-$qemu_user.conf
    [ -f "$entry" ] || { echo "build-image: no $entry (Debian: qemu-user-static)" >&2; exit 77; }
    if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
        echo "build-image: mounting binfmt_misc on /proc/sys/fs/binfmt_misc"
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    fi
    echo "build-image: registering qemu-$qemu_user with binfmt_misc ($entry)"
    # Another build may have registered it in the meantime: then the write fails, and it is there.
    grep -v '^#' "$entry" > /proc/sys/fs/binfmt_misc/register 2>/dev/null ||
        [ -e /proc/sys/fs/binfmt_misc/qemu-$qemu_user ] ||
        { echo "build-image: binfmt_misc did not take $entry" >&2; exit 1; }
fi

rm -rf "$out"
mkdir -p "$out"
root="$out/root"
cp "$deb" "$out/box.deb"
setup_args=/tmp/box.deb
if [ -n "$root_hash" ]; then
    echo "$root_hash" > "$out/root.hash"
    setup_args="$setup_args /tmp/root.hash"
fi
# The guide's steps 2 to 4 and the image's own settings run in the new root (box-setup.sh).
# The initrd is made once, at the end of box-setup.sh, not at the kernel's installation and
# again for each package with a hook (INITRD=No: the kernel's postinst.d hook makes none, and
# update-initramfs -u then has none to make again): under qemu-user each takes minutes.
echo "$sources" | INITRD=No mmdebstrap --mode=root --variant=minbase --arch="$arch" \
    --include="$(echo $PACKAGES | tr ' ' ,)" \
    --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" && echo COMPRESS=zstd > "$1/etc/initramfs-tools/conf.d/compress"' \
    --customize-hook="copy-in $out/box.deb /tmp" \
    --customize-hook="copy-in $here/box-setup.sh $here/esp-kernel.sh /tmp" \
    --customize-hook="if [ -f '$out/root.hash' ]; then cp '$out/root.hash' \"\$1/tmp/\"; fi" \
    --customize-hook="chroot \"\$1\" sh /tmp/box-setup.sh $setup_args" \
    --customize-hook='rm -f "$1/tmp/box.deb" "$1/tmp/box-setup.sh" "$1/tmp/esp-kernel.sh" "$1/tmp/root.hash"' \
    bookworm "$root" - >"$out/mmdebstrap.log" 2>&1 || { rm -f "$out/root.hash"; tail -n 40 "$out/mmdebstrap.log" >&2; exit 1; }
rm -f "$out/box.deb" "$out/root.hash"

kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)
initrd=$root/boot/initrd.img-${kernel##*/vmlinuz-}
cp "$kernel" "$out/vmlinuz"
cp "$initrd" "$out/initrd.img"
echo "$CMDLINE" > "$out/cmdline"

# The EFI system partition: systemd-boot as the removable medium's loader, one entry.
esp=$out/esp.vfat
rm -f "$esp"
mkfs.vfat -C -n ZVBOOT "$esp" $((ESP_MIB * 1024)) >/dev/null
mmd -i "$esp" ::/EFI ::/EFI/BOOT ::/loader ::/loader/entries
mcopy -i "$esp" "$root/usr/lib/systemd/boot/efi/systemd-boot$efi.efi" "::/EFI/BOOT/$efi_name"
mcopy -i "$esp" "$out/vmlinuz" ::/vmlinuz
mcopy -i "$esp" "$out/initrd.img" ::/initrd.img
printf 'timeout 0\ndefault zentravol.conf\n' > "$out/loader.conf"
printf 'title Zentravol box\nlinux /vmlinuz\ninitrd /initrd.img\noptions %s\n' "$CMDLINE" > "$out/entry.conf"
mcopy -i "$esp" "$out/loader.conf" ::/loader/loader.conf
mcopy -i "$esp" "$out/entry.conf" ::/loader/entries/zentravol.conf
rm -f "$out/loader.conf" "$out/entry.conf"

# The root file system: what the root holds and a quarter more, at least 256 MiB free.
used=$(du -sm "$root" | cut -f1)
size=$((used + used / 4 + 256))
rm -f "$out/root.ext4"
mke2fs -q -t ext4 -L "$LABEL" -d "$root" "$out/root.ext4" "${size}M"

# The disk: GPT, the ESP from 1 MiB, the root after it.
disk=$out/disk.img
rm -f "$disk"
truncate -s $((1 + ESP_MIB + size + 1))M "$disk"
sfdisk -q "$disk" <<PARTS
label: gpt
start=1MiB, size=${ESP_MIB}MiB, type=uefi, name=ZVBOOT
start=$((1 + ESP_MIB))MiB, size=${size}MiB, type=linux, name=$LABEL
PARTS
dd if="$esp" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
dd if="$out/root.ext4" of="$disk" bs=1M seek=$((1 + ESP_MIB)) conv=notrunc,sparse status=none
rm -f "$esp" "$out/root.ext4"
rm -rf "$root"
echo "$sum" > "$out/inputs.sha256"
echo "image: $disk ($(du -h --apparent-size "$disk" | cut -f1), root $size MiB)"

#!/bin/sh
# The box image's kernel hook: the newest kernel in /boot with its initrd copied to the EFI
# system partition as /vmlinuz and /initrd.img, the names its one boot entry starts. Installed
# as /etc/kernel/postinst.d/zz-zentravol-esp and postrm.d (a kernel installed or removed by
# apt: run after initramfs-tools has made the initrd) and /etc/initramfs/post-update.d/ (an
# initrd made again: update-initramfs -u). Either way the arguments (the version, a path) name
# what changed; the newest kernel that has an initrd is what the box boots next, which an
# older kernel installed beside it does not change.
#   The ESP: /boot/efi (or /efi), by the image's fstab; mounted here when it is not.
set -eu
esp=
for dir in /boot/efi /efi; do
    if grep -qs "^[^#]*[[:space:]]$dir[[:space:]]" /etc/fstab; then esp=$dir; break; fi
done
if [ -z "$esp" ]; then
    echo "zentravol-esp: no EFI system partition in /etc/fstab: the boot entry keeps its kernel" >&2
    exit 0
fi
mountpoint -q "$esp" || mount "$esp" || {
    echo "zentravol-esp: $esp cannot be mounted: the boot entry keeps its kernel" >&2
    exit 0
}
# An automounted ESP is mounted by the first look into it.
if [ ! -d "$esp/loader/entries" ]; then
    echo "zentravol-esp: $esp holds no boot entries: nothing copied" >&2
    exit 0
fi

version=
for kernel in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    v=${kernel#/boot/vmlinuz-}
    if [ -f "/boot/initrd.img-$v" ]; then version=$v; break; fi
done
if [ -z "$version" ]; then
    echo "zentravol-esp: no kernel with an initrd in /boot: the boot entry keeps its kernel" >&2
    exit 0
fi
# A new file beside the old, then renamed over it: a cut-off copy leaves the old one in place.
for pair in "vmlinuz-$version vmlinuz" "initrd.img-$version initrd.img"; do
    set -- $pair
    if ! cmp -s "/boot/$1" "$esp/$2"; then
        cp "/boot/$1" "$esp/$2.new"
        sync -f "$esp/$2.new"
        mv -f "$esp/$2.new" "$esp/$2"
    fi
done
sync -f "$esp/vmlinuz"
echo "zentravol-esp: $esp boots $version"

#!/bin/sh
# Run in the new image's root (a chroot, no systemd running): the box package with its
# Recommends, then docs/bare-box.md's steps 2 to 4 as an image build does them, and the image's
# own settings.   Usage (in the chroot): sh box-setup.sh PACKAGE.deb [ROOT-PASSWORD-HASH-FILE]
set -eu
export DEBIAN_FRONTEND=noninteractive
# Step 1: the package, with what it recommends (the voice guide's data and libraries).
apt-get install -y -q --install-recommends "$1"
apt-get clean
# The kernel's initrd, once every package with an initramfs hook is in.
update-initramfs -c -k all

# Step 2: the menu's user and its groups (udev made input).
getent group input >/dev/null || groupadd --system input
id zentravol >/dev/null 2>&1 ||
    useradd --system --create-home --groups video,input,audio zentravol
# Step 3: the menu directory and the snapshot folder.
rm -rf /opt/zentravol-menu
cp -r /usr/share/zentravol-menu/demo /opt/zentravol-menu
chown -R zentravol: /opt/zentravol-menu
mkdir -p /PLUGINS/WebCamHttp/WebCam
chown zentravol: /PLUGINS/WebCamHttp/WebCam
# Step 4: the service, enabled without a running systemd.
cp /usr/share/doc/zentravol-menu/examples/zentravol-menu.service \
    /usr/share/doc/zentravol-menu/examples/zentravol-menu-modules.service /etc/systemd/system/
systemctl --root=/ enable zentravol-menu.service

# The image's own: its name, the wired network through systemd-networkd (item 4's addresses),
# the root file system by its label, the EFI system partition mounted when first looked at (no
# time taken at boot), no machine id yet (made at the first boot).
echo zentravol-box > /etc/hostname
printf '127.0.0.1\tlocalhost\n127.0.1.1\tzentravol-box\n' > /etc/hosts
mkdir -p /etc/systemd/network
printf '[Match]\nName=en* eth*\n\n[Network]\nDHCP=yes\n' > /etc/systemd/network/20-wired.network
systemctl --root=/ enable systemd-networkd.service
printf 'LABEL=zvroot / ext4 defaults 0 1\nLABEL=ZVBOOT /boot/efi vfat noauto,x-systemd.automount,umask=0077 0 0\n' \
    > /etc/fstab
mkdir -p /boot/efi
# A kernel installed or removed later, or its initrd made again, is copied to the ESP.
mkdir -p /etc/kernel/postinst.d /etc/kernel/postrm.d /etc/initramfs/post-update.d
install -m 755 /tmp/esp-kernel.sh /etc/kernel/postinst.d/zz-zentravol-esp
ln -sf ../postinst.d/zz-zentravol-esp /etc/kernel/postrm.d/zz-zentravol-esp
ln -sf ../../kernel/postinst.d/zz-zentravol-esp /etc/initramfs/post-update.d/zz-zentravol-esp
# Root: locked (no login at all) unless the builder gave its password's hash.
if [ -n "${2:-}" ]; then
    usermod -p "$(cat "$2")" root
else
    usermod -L root
fi
rm -f /etc/machine-id /var/lib/dbus/machine-id
: > /etc/machine-id

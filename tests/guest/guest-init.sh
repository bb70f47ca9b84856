#!/bin/busybox sh
# PID 1 of the test guest: mounts what the HID stack and the gadget need,
# loads the modules (nothing loads them by itself here), runs the scenarios
# and powers off. Results go to ttyS1 alone; the kernel logs to ttyS0.
/bin/busybox --install -s /bin
export PATH=/opt/kelvox/bin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
# The runs' history in the guest's own folder, as every test run keeps it.
export XDG_STATE_HOME=/tmp/state
exec </dev/null >/dev/ttyS0 2>&1

while read -r module; do
  insmod "/opt/kelvox/modules/$module" || echo "init: insmod $module failed"
done </opt/kelvox/modules/load-order
mount -t configfs configfs /sys/kernel/config

sh /opt/kelvox/scenarios.sh /dev/ttyS1
sync
poweroff -f

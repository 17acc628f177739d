#!/bin/sh
# tav-port SERIAL [SECONDS]: the /dev/ttyUSBn of the USB serial adapter with
# that serial number, once the guest has one (the guest has no udev, so no
# /dev/serial/by-id). Waits up to SECONDS (default 60).
serial=$1
limit=$(( ${2:-60} * 10 ))
i=0
while [ "$i" -le "$limit" ]; do
  for port in /sys/bus/usb-serial/devices/ttyUSB*; do
    [ -e "$port" ] || continue
    device=$(readlink -f "$port/../..")
    if [ "$(cat "$device/serial" 2>/dev/null)" = "$serial" ] && [ -e "/dev/${port##*/}" ]; then
      echo "/dev/${port##*/}"
      exit 0
    fi
  done
  sleep 0.1
  i=$((i + 1))
done
echo "tav-port: no adapter with serial number $serial" >&2
exit 1

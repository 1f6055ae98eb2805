#!/usr/bin/env bash
# Inside the test VM: loads the sequencer's "Midi Through" client, starts
# Xvfb, runs each ALSA test program in turn and prints how many tests ran
# over the sequencer.   run-in-vm.sh PROGRAM...
# With --usb first: loads what makes a USB MIDI device real to the kernel
# instead (the software USB host and device controllers, the gadget
# framework on configfs, its MIDI function, the USB MIDI driver and the
# sequencer's client for raw MIDI devices) and prints how many tests ran
# over USB.   run-in-vm.sh --usb PROGRAM...
set -uo pipefail
[ -e /dev/snd/seq ] || { echo "run-in-vm: no /dev/snd/seq: snd-seq did not load" >&2; exit 125; }
over=ALSA
if [ "${1:-}" = --usb ]; then
  shift
  over=USB
  for m in dummy_hcd libcomposite usb_f_midi snd-usb-audio snd-seq-midi snd-rawmidi; do
    modprobe "$m" || { echo "run-in-vm: the module $m did not load (modinfo $m tells whether the kernel has it)" >&2; exit 125; }
  done
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config ||
    { echo "run-in-vm: configfs cannot be mounted at /sys/kernel/config" >&2; exit 125; }
else
  modprobe snd-seq-dummy 2>/dev/null || echo "run-in-vm: snd-seq-dummy (Midi Through) did not load" >&2
fi

Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
export DISPLAY=:7 QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done

status=0
ran=0
failed=0
for program in "$@"; do
  name=$(basename "$program")
  out=/tmp/$name.xml
  "$program" --gtest_output="xml:$out"
  rc=$?
  [ $rc -ne 0 ] && status=1
  if [ -f "$out" ]; then
    n=$(grep -o '<testsuites tests="[0-9]*" failures="[0-9]*"' "$out" | head -1)
    t=$(echo "$n" | sed 's/.*tests="\([0-9]*\)".*/\1/')
    f=$(echo "$n" | sed 's/.*failures="\([0-9]*\)".*/\1/')
    ran=$((ran + ${t:-0}))
    failed=$((failed + ${f:-0}))
  else
    echo "run-in-vm: $name left no results (exit status $rc)" >&2
    status=1
  fi
done
if [ $over = USB ]; then
  echo "USB MIDI device: $ran tests run over USB, $failed failed"
else
  echo "ALSA sequencer: $ran tests run over ALSA, $failed failed"
fi
[ "$ran" -gt 0 ] || { echo "run-in-vm: no test ran" >&2; status=1; }
exit $status

#!/usr/bin/env python3
"""Boots the guest with QEMU's MTP device on an xHCI controller (software
emulation) and plays the host's part: fills the device's folder, adds a
file, unplugs and plugs the device back on the guest's cues, and reads the
guest's result lines. Fails on a FAIL line, a case missing from the guest's
plan, or a wait that runs out of time.

The device starts on the xHCI controller and comes back on an EHCI one.
QEMU's usb-mtp queues an event without waking its interrupt endpoint: the
xHCI model polls a NAKed endpoint again only when the guest rings its
doorbell (a new transfer), so an event raised while the guest's one
transfer waits never arrives there. The EHCI model walks its periodic
schedule every frame, as a real controller does on either bus."""

import argparse
import hashlib
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BOOT_SECONDS = 150  # the guest's plan line, from QEMU's start
LINE_SECONDS = 150  # between two lines of the guest's
EXIT_SECONDS = 30   # from the last case to QEMU's exit
MONITOR_SECONDS = 10
LINE_BYTES = 1 << 20


class Failure(Exception):
    pass


class Monitor:
    """QEMU's human monitor on a unix socket: a command, then its prompt."""

    def __init__(self, listener):
        try:
            self.sock, _ = listener.accept()
        except socket.timeout:
            raise Failure("QEMU did not connect to its monitor socket")
        self.sock.settimeout(MONITOR_SECONDS)
        self._read_prompt()

    def _read_prompt(self):
        data = b""
        deadline = time.monotonic() + MONITOR_SECONDS
        while not data.endswith(b"(qemu) "):
            if time.monotonic() > deadline:
                raise Failure("QEMU's monitor gave no prompt")
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failure("QEMU's monitor closed")
            data += chunk
        return data.decode(errors="replace")

    def command(self, line):
        self.sock.sendall(line.encode() + b"\n")
        answer = self._read_prompt()
        # The monitor echoes the command as it is typed; a complaint is a
        # line of its own.
        if m := re.search(r"^(Error: .*)$", answer, re.MULTILINE):
            raise Failure(f"monitor: {line.split()[0]}: {m.group(1).strip()}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_random(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="qemu-usb-")
    qemu = None
    try:
        folder = os.path.join(work, "mtp")
        os.mkdir(folder)
        write_random(os.path.join(folder, "small.bin"), 1 << 20)
        write_random(os.path.join(folder, "large.bin"), 40 << 20)
        # QEMU connects to the monitor socket the driver listens on.
        monitor_path = os.path.join(work, "monitor.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.settimeout(MONITOR_SECONDS)
        listener.bind(monitor_path)
        listener.listen(1)
        device = f"usb-mtp,rootdir={folder},readonly=off,id=mtp"
        plugged = f"{device},bus=xhci.0"
        replugged = f"{device},bus=ehci.0"
        append = " ".join([
            # A slow emulated processor fails the kernel's timer check.
            "console=ttyS0", "quiet", "loglevel=3", "panic=-1", "no_timer_check",
            f"tolva.small={sha256(os.path.join(folder, 'small.bin'))}",
            f"tolva.large={sha256(os.path.join(folder, 'large.bin'))}",
        ])
        command = [args.qemu, "-machine", "q35", "-accel", "tcg", "-m", "512M", "-smp", "1", "-nographic",
                   "-no-reboot", "-nic", "none", "-vga", "none",
                   "-kernel", args.kernel, "-initrd", args.initrd, "-append", append,
                   "-device", "qemu-xhci,id=xhci", "-device", "usb-ehci,id=ehci", "-device", plugged,
                   "-monitor", f"unix:{monitor_path}"]
        started = time.monotonic()
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        monitor = Monitor(listener)

        plan, results, buffer = None, {}, b""
        deadline = started + BOOT_SECONDS
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                if plan and all(name in results for name in plan):
                    raise Failure("QEMU did not exit after the guest's last case")
                raise Failure("the guest went silent" if plan else "the guest did not start its plan")
            ready, _, _ = select.select([qemu.stdout], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                break
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            if len(buffer) > LINE_BYTES:  # a line never ended: take it as it stands
                lines.append(buffer)
                buffer = b""
            for raw in lines:
                line = raw.decode(errors="replace").rstrip("\r")
                print(f"[{time.monotonic() - started:6.1f}] {line}", flush=True)
                if m := re.search(r"PLAN (.+)$", line):
                    plan = m.group(1).split()
                    deadline = time.monotonic() + LINE_SECONDS
                elif m := re.search(r"CASE (\S+) (PASS|FAIL)\b ?(.*)$", line):
                    results[m.group(1)] = (m.group(2), m.group(3))
                    deadline = time.monotonic() + LINE_SECONDS
                elif m := re.search(r"CUE add-file (\S+)$", line):
                    with open(os.path.join(folder, m.group(1)), "w") as f:
                        f.write("added while connected\n")
                elif re.search(r"CUE unplug$", line):
                    monitor.command("device_del mtp")
                elif re.search(r"CUE replug$", line):
                    monitor.command(f"device_add {replugged}")
            if plan and all(name in results for name in plan):
                deadline = min(deadline, time.monotonic() + EXIT_SECONDS)
        try:
            qemu.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Failure("QEMU did not exit after the guest's power-off")
        elapsed = time.monotonic() - started

        if plan is None:
            raise Failure("the guest printed no plan")
        failed = [f"{name}: {results[name][1]}" for name in plan if results.get(name, ("",))[0] == "FAIL"]
        missing = [name for name in plan if name not in results]
        print(f"{len(plan) - len(failed) - len(missing)} of {len(plan)} cases passed in {elapsed:.0f} s")
        if failed or missing:
            for f in failed:
                print(f"FAILED {f}")
            for name in missing:
                print(f"MISSING {name}")
            return 1
        return 0
    except Failure as e:
        print(f"FAILED {e}")
        return 1
    finally:
        if qemu and qemu.poll() is None:
            qemu.kill()
            qemu.wait(timeout=MONITOR_SECONDS)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# The tools' work on the firmware file (open, count, validate, image, check
# range and CRC, then the verification's; image_build_bench) and a whole
# `kelvox-flash --virtual-unit --dry-run` against `objcopy -I ihex -O binary`
# on the same file, each timed as a whole process the way a user runs it,
# taking turns in one run, at 64 KiB and 5 MiB of data in 16-byte records and
# at 64 KiB as kelvox-hexgen lays it out by default (mixed records, gaps); at
# 5 MiB also against the floor, a process that reads the file and CRCs its
# bytes. Beside them `kelvox-flash --version` against `objcopy --version`,
# and the peak memory of a whole 5 MiB update on the virtual unit. Prints the
# median of each, their ratio and its goal (image_build_bench at most 1.0 x
# objcopy at 64 KiB and 0.25 x at 5 MiB, 1.6 x the floor; kelvox-flash
# --dry-run 1.0 x and 0.15 x objcopy; --version 1.1 x; at most 14 MiB), after
# checking that the CRC printed is the CRC-16/XMODEM of objcopy's binary over
# the same range, computed here from a nibble table; and the image CRC's rate
# on one core (goal: at least 2 GB/s).
# Usage: bench/image_build_vs_objcopy.sh [BUILD_DIR [RUNS]]   (default: build 41)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
runs=${2:-41}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 64K 5M; do
  "$bin/kelvox-hexgen" --size "$size" --record 16 --no-gaps --no-overlap --out "$work/$size.hex" >/dev/null
done
"$bin/kelvox-hexgen" --size 64K --out "$work/64K-default.hex" >/dev/null

python3 - "$bin/image_build_bench" "$work" "$runs" "$bin/kelvox-flash" <<'PY'
import os, re, statistics, subprocess, sys, time

bench, work, runs, flash = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def nibble_crc16(data):
    table = [0] * 16
    for i in range(16):
        crc = i << 12
        for _ in range(4):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
        table[i] = crc
    crc = 0
    for byte in data:
        crc = ((crc << 4) & 0xFFFF) ^ table[(crc >> 12) ^ (byte >> 4)]
        crc = ((crc << 4) & 0xFFFF) ^ table[(crc >> 12) ^ (byte & 0x0F)]
    return crc

def objcopy_range_crc(hex_path, start, length):
    binary = hex_path + ".bin"
    subprocess.run(["objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", hex_path, binary], check=True)
    sections = subprocess.run(["objdump", "-h", "-I", "ihex", hex_path], check=True,
                              capture_output=True, text=True).stdout
    base = min(int(m.group(1), 16) for m in re.finditer(r"^\s*\d+\s+\.sec\d+\s+\S+\s+(\S+)", sections, re.M))
    with open(binary, "rb") as f:
        image = f.read()
    offset = start - (base | 0x80000000)
    picked = bytes(image[i] if 0 <= i < len(image) else 0xFF for i in range(offset, offset + length))
    return nibble_crc16(picked)

def spawn_ms(argv):
    begin = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - begin) / 1e6
    if status != 0:
        sys.exit(f"{argv[0]} failed (status {status})")
    return elapsed

def peak_kib(argv):
    """The process's peak resident memory, as GNU time reads it: a child of
    this interpreter would count the interpreter's pages until its exec."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1])

def medians(commands):
    """Whole-process medians of each command, taking turns."""
    times = [[] for _ in commands]
    for i in range(runs):
        # Taking turns, and changing who goes first, spreads any drift of
        # the machine over all of them.
        order = list(range(len(commands)))
        if i % 2:
            order.reverse()
        for k in order:
            times[k].append(spawn_ms(commands[k]))
    return [statistics.median(t) for t in times]

goals = {"64K": (1.0, 1.0), "64K-default": (1.0, 1.0), "5M": (0.25, 0.15)}
failed = False
for size in ("64K", "64K-default", "5M"):
    hex_path = os.path.join(work, size + ".hex")
    out = subprocess.run([bench, hex_path], check=True, capture_output=True, text=True).stdout
    m = re.search(r"range 0x([0-9A-F]+) length 0x([0-9A-F]+) CRC 0x([0-9A-F]+)", out)
    start, length, crc = (int(g, 16) for g in m.groups())
    expected = objcopy_range_crc(hex_path, start, length)
    same = "same" if crc == expected else f"DIFFERENT (objcopy's binary gives 0x{expected:04X})"
    print(f"{size}: {os.path.getsize(hex_path)} bytes of hex; range 0x{start:08X} length 0x{length:X} "
          f"CRC 0x{crc:04X}, {same}")
    failed |= crc != expected
    commands = [[bench, hex_path],
                [flash, "--virtual-unit", "--dry-run", "--firmware", hex_path],
                ["objcopy", "-I", "ihex", "-O", "binary", hex_path, hex_path + ".bin"],
                [bench, "--floor", hex_path]]
    image, dry, objcopy, floor = medians(commands if size == "5M" else commands[:3]) + ([] if size == "5M" else [None])
    print(f"  image_build_bench {image:8.2f} ms   kelvox-flash --dry-run {dry:8.2f} ms   objcopy {objcopy:8.2f} ms"
          f"   (medians of {runs} processes)")
    print(f"  image_build_bench / objcopy {image / objcopy:.3f} (goal: at most {goals[size][0]})")
    print(f"  kelvox-flash --dry-run / objcopy {dry / objcopy:.3f} (goal: at most {goals[size][1]})")
    if floor is not None:
        print(f"  floor (read + CRC of the file) {floor:8.2f} ms; image_build_bench / floor {image / floor:.3f}"
              " (goal: at most 1.6)")
version, objcopy_version = medians([[flash, "--version"], ["objcopy", "--version"]])
print(f"--version: kelvox-flash {version:6.3f} ms   objcopy {objcopy_version:6.3f} ms   ratio "
      f"{version / objcopy_version:.3f} (goal: at most 1.1)")
peak = statistics.median(peak_kib([flash, "--virtual-unit", "--firmware", os.path.join(work, "5M.hex")])
                         for _ in range(5))
print(f"peak memory of a 5 MiB update on the virtual unit: {peak / 1024:.1f} MiB (goal: at most 14 MiB)")
print(subprocess.run([bench, "--crc-rate"], check=True, capture_output=True, text=True).stdout.strip(),
      "(goal: at least 2 GB/s)")
sys.exit(1 if failed else 0)
PY

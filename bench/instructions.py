"""The DLL's instructions per unit between two callgrind runs, by function.

instructions.py DLL DIR_A DIR_B UNITS TOP: each directory holds the callgrind files of one run (one
per process); the process that executed the most instructions is the script's.
"""
import bisect
import collections
import os
import subprocess
import sys


def costs(path):
    """Instructions by address: the cost lines of a callgrind file, without the calls' inclusive costs."""
    cost = collections.Counter()
    addr, call = 0, False
    with open(path) as f:
        for line in f:
            if line.startswith('calls='):
                call = True
                continue
            if not line or line[0] not in '0123456789+-*':
                continue
            parts = line.split()
            pos = parts[0]
            if pos.startswith('0x'):
                addr = int(pos, 16)
            elif pos[0] in '+-':
                addr += int(pos)
            elif pos != '*':
                continue
            if call:
                call = False
                continue
            if len(parts) > 2:
                cost[addr] += int(parts[2])
    return cost


def run(directory):
    files = [os.path.join(directory, f) for f in os.listdir(directory)]
    totals = {f: sum(costs(f).values()) for f in files if os.path.getsize(f)}
    return costs(max(totals, key=totals.get))


def main():
    dll, dir_a, dir_b, units, top = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
    nm = subprocess.run(['x86_64-w64-mingw32-nm', '-C', '--defined-only', dll], capture_output=True, text=True)
    symbols = sorted((int(p[0], 16), p[2]) for p in (l.split(' ', 2) for l in nm.stdout.splitlines())
                     if len(p) == 3 and p[1] in 'tTwW')
    starts = [s[0] for s in symbols]
    low, high = starts[0], starts[-1] + 0x10000
    a, b = run(dir_a), run(dir_b)
    by_function = collections.Counter()
    for addr in set(a) | set(b):
        if low <= addr < high:
            by_function[symbols[bisect.bisect_right(starts, addr) - 1][1]] += b.get(addr, 0) - a.get(addr, 0)
    print(f'DLL instructions per unit: {sum(by_function.values()) / units:.0f}')
    for name, n in by_function.most_common(top):
        print(f'{n / units:10.0f}  {name[:100]}')


main()

#!/usr/bin/env python3
"""Checks that an LED line of the board journal blinks a pattern in 200-ms
steps: led_pattern.py JOURNAL LINE PATTERN, PATTERN 1 (one flash every 2 s)
or 5 (two flashes 200 ms apart every 2 s). Runs may last longer on a busy
machine, never shorter. Exit 0 when two whole periods in a row match."""
import sys

journal, line, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3])
after = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
changes = []
with open(journal, errors="replace") as f:
    for raw in f:
        parts = raw.split()
        if len(parts) == 4 and float(parts[0]) >= after and parts[1] == "gpio" and parts[2] == line and parts[3] in ("0", "1"):
            changes.append((float(parts[0]), parts[3] == "0"))   # active low: 0 is lit

runs = []   # (lit, seconds, steps)
for (t0, lit), (t1, _) in zip(changes, changes[1:]):
    runs.append((lit, t1 - t0, round((t1 - t0) / 0.2)))

period = {1: [(True, 1), (False, 9)], 5: [(True, 1), (False, 1), (True, 1), (False, 7)]}[pattern]
want = period * 2
for i in range(len(runs) - len(want) + 1):
    window = runs[i:i + len(want)]
    if all(r[0] == lit and r[1] >= steps * 0.2 - 0.02 and r[1] < steps * 0.2 + 0.5
           for r, (lit, steps) in zip(window, want)):
        sys.exit(0)
sys.exit(1)

#!/usr/bin/env python3
"""Start-up time to the first painted frame and resident memory at rest: Quorvane against a minimal
Qt Widgets program built with the same flags, side by side, alternating, under one Xvfb."""
import os, re, statistics, subprocess, sys, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(os.environ.get("RUNS", "10"))
programs = {"quorvane": os.path.join(build, "bin", "Quorvane"), "minimal": os.path.join(build, "bin", "bench_minimal_qt")}
env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LOGGING_RULES="quorvane.startup.debug=true")
pattern = re.compile(rb"first frame painted at monotonic ns (\d+)")

def once(path):
    start = time.monotonic_ns()
    proc = subprocess.Popen([path], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    painted = None
    for line in proc.stderr:
        m = pattern.search(line)
        if m:
            painted = int(m.group(1))
            break
    time.sleep(2.0)  # at rest
    with open(f"/proc/{proc.pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    proc.terminate()
    proc.wait(10)
    return (painted - start) / 1e6, rss

results = {name: ([], []) for name in programs}
for _ in range(runs):
    for name, path in programs.items():
        ms, rss = once(path)
        results[name][0].append(ms)
        results[name][1].append(rss)

for name, (times, rss) in results.items():
    print(f"{name:9s} first frame median {statistics.median(times):7.1f} ms  (min {min(times):.1f})   RSS median {statistics.median(rss)/1024:6.1f} MiB")
q, m = results["quorvane"], results["minimal"]
print(f"ratio first frame {statistics.median(q[0]) / statistics.median(m[0]):.2f}   ratio RSS {statistics.median(q[1]) / statistics.median(m[1]):.2f}")

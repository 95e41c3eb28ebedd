#!/usr/bin/env python3
"""Start-up time to the first painted frame and resident memory over the first seconds: Quorvane
against a minimal Qt Widgets program built with the same flags, side by side, alternating, under one
Xvfb. Memory is read at 0.3 s and 2 s after the start and at rest (5 s), so a change that adds to the
start or to what runs soon after it shows in one run."""
import os, re, statistics, subprocess, sys, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(os.environ.get("RUNS", "10"))
programs = {"quorvane": os.path.join(build, "bin", "Quorvane"), "minimal": os.path.join(build, "bin", "bench_minimal_qt")}
env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LOGGING_RULES="quorvane.startup.debug=true")
pattern = re.compile(rb"first frame painted at monotonic ns (\d+)")
samples = (0.3, 2.0, 5.0)  # seconds after the start; the last is "at rest"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def once(path):
    start = time.monotonic_ns()
    proc = subprocess.Popen([path], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    painted = None
    for line in proc.stderr:
        m = pattern.search(line)
        if m:
            painted = int(m.group(1))
            break
    if painted is None:
        proc.kill()
        sys.exit(f"{path} never reported its first frame")
    rss = []
    for at in samples:
        delay = start / 1e9 + at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        rss.append(rss_kib(proc.pid))
    proc.terminate()
    proc.wait(10)
    return (painted - start) / 1e6, rss


results = {name: ([], [[] for _ in samples]) for name in programs}
for _ in range(runs):
    for name, path in programs.items():
        ms, rss = once(path)
        results[name][0].append(ms)
        for column, value in zip(results[name][1], rss):
            column.append(value)

med = statistics.median
header = "".join(f"  RSS {at:>3g} s" for at in samples)
print(f"{'':9s} first frame (min){header}   (medians of {runs} runs, MiB)")
for name, (times, rss) in results.items():
    cells = "".join(f"  {med(column) / 1024:8.1f}" for column in rss)
    print(f"{name:9s} {med(times):7.1f} ms ({min(times):5.1f}){cells}")
q, m = results["quorvane"], results["minimal"]
ratios = "".join(f"  {med(a) / med(b):8.2f}" for a, b in zip(q[1], m[1]))
print(f"{'ratio':9s} {med(q[0]) / med(m[0]):7.2f}         {ratios}")
with open("/proc/loadavg") as f:
    print("load average at the end:", " ".join(f.read().split()[:3]))
print(f"ratio: first frame {med(q[0]) / med(m[0]):.2f} of the minimal program's (goal <= 1.10); "
      f"memory at rest {med(q[1][-1]) / med(m[1][-1]):.2f} (goal <= 1.25)")

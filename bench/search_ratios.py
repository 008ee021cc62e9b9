"""Reads one Google Benchmark JSON run of byte_search_bench and prints pktraise's speed beside
its anchors, as ratios checked against the targets:
  typical frames: at least memmem's speed for every needle length, and >= 0.1 x memchr on 1500 B;
  adversarial frames (all 'a', "aa...ab" / "aa...aba"): >= 0.01 x memchr.
filter_defeat (frames that make the vector filter agree often, so the linear fallback runs) is
printed against the adversarial target as well."""
import json
import sys


def main(path):
    with open(path) as f:
        data = json.load(f)
    speed = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or "bytes_per_second" not in b:
            continue
        kind, who, frame, needle = b["run_name"].split("/")
        speed[(kind, int(frame), int(needle), who)] = b["bytes_per_second"] / 1e9
    kinds = ["typical", "adversarial_ab", "adversarial_aba", "filter_defeat"]
    failures = 0
    print("%-16s %6s %6s %9s %9s %9s %9s %8s %8s  %s" % (
        "frames", "frame", "needle", "pktraise", "memmem", "naive", "memchr", "x memmem",
        "x memchr", "target"))
    for kind in kinds:
        cases = sorted({(k[1], k[2]) for k in speed if k[0] == kind})
        for frame, needle in cases:
            get = lambda who: speed.get((kind, frame, needle, who), float("nan"))
            ours, mm, naive, mc = get("pktraise"), get("memmem"), get("naive"), get("memchr")
            checks = []
            if kind == "typical":
                checks.append(("pktraise >= memmem", ours >= mm))
                if frame == 1500:
                    checks.append((">= 0.1 x memchr", ours >= 0.1 * mc))
            else:
                checks.append((">= 0.01 x memchr", ours >= 0.01 * mc))
            verdict = ", ".join(("ok " if ok else "MISSED ") + what for what, ok in checks)
            failures += sum(1 for _, ok in checks if not ok)
            print("%-16s %6d %6d %8.2fG %8.2fG %8.2fG %8.2fG %8.2f %8.3f  %s" % (
                kind, frame, needle, ours, mm, naive, mc, ours / mm, ours / mc, verdict))
    print("speeds in GB/s (medians); %s" % ("all targets met" if failures == 0 else
                                           "%d target(s) missed" % failures))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

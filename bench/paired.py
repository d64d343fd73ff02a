#!/usr/bin/env python3
"""Paired timing of commands with hyperfine, the commands themselves timed.

Each round runs every command once through hyperfine (-N: no shell, the
command is exec'd as it is), one after another, so that the commands of a
round see the same machine; the ratio of two commands is the median over
the rounds of the ratio of their medians in that round. Every timed run's
exit code must be the one expected, or the benchmark fails: it cannot be
timing an error path.

    paired.py [--rounds R] [--runs N] [--warmup W] SPEC... -- RATIO...

SPEC is NAME:CODE:COMMAND, or NAME:CODE:VAR=VALUE,...:COMMAND to run the
command with those variables set. RATIO is A/B or A/B<=BUDGET (a budget
the ratio must not exceed) or A/B~BUDGET (within BUDGET of 1 either way).
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile


def parse_spec(text):
    name, code, rest = text.split(":", 2)
    env = {}
    first, sep, command = rest.partition(":")
    if sep and "=" in first and " " not in first:
        for item in first.split(","):
            var, _, value = item.partition("=")
            env[var] = value
    else:
        command = rest
    return {"name": name, "code": int(code), "env": env, "command": command}


def parse_ratio(text):
    for op in ("<=", "~"):
        if op in text:
            pair, budget = text.split(op)
            a, b = pair.split("/")
            return {"a": a, "b": b, "op": op, "budget": float(budget)}
    a, b = text.split("/")
    return {"a": a, "b": b, "op": None, "budget": None}


def time_once(spec, runs, warmup, out):
    env = dict(os.environ)
    env.update(spec["env"])
    args = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", out]
    if spec["code"] != 0:
        args.append("--ignore-failure")
    subprocess.run(args + [spec["command"]], env=env, check=True, stdout=subprocess.DEVNULL)
    result = json.load(open(out))["results"][0]
    codes = set(result.get("exit_codes") or [])
    if codes != {spec["code"]}:
        sys.exit(f"paired.py: {spec['name']} ended with {sorted(codes)}, not {spec['code']}")
    return result["times"]


def main(argv):
    rounds, runs, warmup = 10, 30, 5
    specs, ratios = [], []
    args = iter(argv)
    target = specs
    for arg in args:
        if arg == "--rounds":
            rounds = int(next(args))
        elif arg == "--runs":
            runs = int(next(args))
        elif arg == "--warmup":
            warmup = int(next(args))
        elif arg == "--":
            target = ratios
        else:
            target.append(parse_spec(arg) if target is specs else parse_ratio(arg))

    times = {s["name"]: [] for s in specs}
    medians = {s["name"]: [] for s in specs}
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "result.json")
        for _ in range(rounds):
            for spec in specs:
                t = time_once(spec, runs, warmup, out)
                times[spec["name"]] += t
                medians[spec["name"]].append(statistics.median(t))

    width = max(len(s["name"]) for s in specs)
    print(f"{'':{width}}  {'median ms':>10}  {'min ms':>8}   ({rounds} rounds of {runs} runs)")
    for spec in specs:
        t = times[spec["name"]]
        print(f"{spec['name']:{width}}  {statistics.median(t) * 1000:10.3f}  {min(t) * 1000:8.3f}")
    failed = False
    for r in ratios:
        per_round = [a / b for a, b in zip(medians[r["a"]], medians[r["b"]])]
        ratio = statistics.median(per_round)
        line = f"{r['a']} / {r['b']}: {ratio:.3f} (rounds {min(per_round):.3f} to {max(per_round):.3f})"
        if r["op"] == "<=":
            ok = ratio <= r["budget"]
            line += f", budget {r['budget']:.2f}: {'met' if ok else 'NOT met'}"
            failed |= not ok
        elif r["op"] == "~":
            ok = abs(ratio - 1) <= r["budget"]
            line += f", budget within {r['budget'] * 100:.0f}%: {'met' if ok else 'NOT met'}"
            failed |= not ok
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Paired timing of commands with hyperfine, the commands themselves timed.

Each round runs every command once through hyperfine (-N: no shell, the
command is exec'd as it is), one after another in an order shuffled anew
for each round (a fixed order would give every command the same
neighbour, and whatever that leaves behind, in every round), so that the
commands of a round see the same machine; the ratio of two commands is the median over
the rounds of the ratio of their medians in that round. Every timed run's
exit code must be the one expected, or the benchmark fails: it cannot be
timing an error path.

Beside the wall time, the task clock: the processor time of the command and
of the children it waited for (user + system, from the rusage that
hyperfine reads), whose ratio a busy machine disturbs less. A budget is
checked against the wall-time ratio.

    paired.py [--rounds R] [--runs N] [--warmup W] COMMAND... -- RATIO...

COMMAND is [--env VAR=VALUE]... NAME CODE COMMAND_LINE: the command line
(split at blanks, as hyperfine -N does), its name in the results, the exit
code every run of it must end with, and variables set for it alone. RATIO
is A/B, or A/B<=BUDGET (a budget the ratio must not exceed), or
A/B~BUDGET (within BUDGET of 1 either way).
"""

import json
import os
import random
import statistics
import subprocess
import sys
import tempfile


def parse_ratio(text):
    for op in ("<=", "~"):
        if op in text:
            pair, budget = text.split(op)
            a, b = pair.split("/")
            return {"a": a, "b": b, "op": op, "budget": float(budget)}
    a, b = text.split("/")
    return {"a": a, "b": b, "op": None, "budget": None}


def time_once(entry, runs, warmup, out):
    env = dict(os.environ)
    env.update(entry["env"])
    args = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", out]
    if entry["code"] != 0:
        args.append("--ignore-failure")
    done = subprocess.run(args + [entry["command"]], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode:
        sys.exit(f"paired.py: hyperfine failed on {entry['name']}: {done.stderr}")
    result = json.load(open(out))["results"][0]
    codes = set(result.get("exit_codes") or [])
    if codes != {entry["code"]}:
        sys.exit(f"paired.py: {entry['name']} ended with {sorted(codes)}, not {entry['code']}")
    # hyperfine gives the task clock as a mean over the runs.
    return result["times"], result["user"] + result["system"]


def main(argv):
    rounds, runs, warmup = 10, 30, 5
    timed, ratios, env = [], [], {}
    args = iter(argv)
    for arg in args:
        if arg == "--rounds":
            rounds = int(next(args))
        elif arg == "--runs":
            runs = int(next(args))
        elif arg == "--warmup":
            warmup = int(next(args))
        elif arg == "--env":
            var, _, value = next(args).partition("=")
            env[var] = value
        elif arg == "--":
            ratios = [parse_ratio(r) for r in args]
        else:
            timed.append({"name": arg, "code": int(next(args)), "command": next(args), "env": env})
            env = {}

    times = {s["name"]: [] for s in timed}
    medians = {s["name"]: [] for s in timed}
    clocks = {s["name"]: [] for s in timed}
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "result.json")
        order = random.Random(0)  # the same orders from run to run
        for _ in range(rounds):
            for entry in order.sample(timed, len(timed)):
                t, clock = time_once(entry, runs, warmup, out)
                times[entry["name"]] += t
                medians[entry["name"]].append(statistics.median(t))
                clocks[entry["name"]].append(clock)

    width = max(len(s["name"]) for s in timed)
    print(f"{'':{width}}  {'median ms':>10}  {'min ms':>8}  {'task-clock ms':>13}"
          f"   ({rounds} rounds of {runs} runs)")
    for entry in timed:
        name = entry["name"]
        t = times[name]
        print(f"{name:{width}}  {statistics.median(t) * 1000:10.3f}  {min(t) * 1000:8.3f}"
              f"  {statistics.median(clocks[name]) * 1000:13.3f}")
    failed = False
    for r in ratios:
        per_round = [a / b for a, b in zip(medians[r["a"]], medians[r["b"]])]
        ratio = statistics.median(per_round)
        clock = statistics.median(a / b for a, b in zip(clocks[r["a"]], clocks[r["b"]]))
        line = (f"{r['a']} / {r['b']}: {ratio:.3f} (rounds {min(per_round):.3f} to "
                f"{max(per_round):.3f}; task-clock {clock:.3f})")
        if r["op"] == "<=":
            ok = ratio <= r["budget"]
            line += f", budget {r['budget']:.2f}: {'met' if ok else 'NOT met'}"
            failed |= not ok
        elif r["op"] == "~":
            ok = abs(ratio - 1) <= r["budget"]
            line += f", budget within {r['budget'] * 100:.0f}%: {'met' if ok else 'NOT met'}"
            failed |= not ok
        else:
            line += ", no budget"
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""The writer of bench/RESULTS.md: the latest run of each bench command.

Each command owns one section, between a begin and an end comment, and a run
rewrites its own section only; a section not there yet goes at the end.
Decisions, with their before and after, are kept in bench/NOTES.md by hand.

As a program it runs a command that prints its report and ends with a
"RESULT {json}" line (the fault soak, touch to paint), passes its output
through, and writes the report as that command's section:

    bench/results.py [--out FILE] soak node bench/window/soak.mjs 500 25
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
RESULTS = os.path.join(HERE, "RESULTS.md")

PREAMBLE = """# Bench results

The latest run of each bench command: `bench/run.sh` (the kiosk service against nginx,
and the window against Chromium), `bench/run.sh --soak`, `bench/run.sh --touch`, `bench/run.sh --floor` and
`bench/run.sh --touch-ab`. Each run rewrites its own section, between its two comments,
and leaves the rest of the file alone. What was changed and measured before and after is in `NOTES.md`.
"""

TITLES = {"soak": "Fault soak of the long day", "touch": "Touch to paint",
          "touch-hold": "Touch to paint, from the release of a held touch",
          "touch-hugepages": "Touch to paint, shared memory in huge pages",
          "touch-hold-hugepages": "Touch to paint, from the release of a held touch, shared memory in huge pages",
          "touchab": "Two builds in the window, A/B",
          "floor": "The drawing floor: a bare page's change to its frame and to the screen",
          "floor-hugepages": "The drawing floor, shared memory in huge pages"}


def begin(name):
    return f"<!-- generated: {name}; bench/run.sh rewrites this section -->"


def end(name):
    return f"<!-- end of generated: {name} -->"


def write_section(path, name, text):
    """Replaces the section NAME of the results file at PATH with TEXT."""
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else PREAMBLE
    block = f"{begin(name)}\n{text.strip()}\n{end(name)}"
    i, j = old.find(begin(name)), old.find(end(name))
    if i >= 0 and j > i:
        new = old[:i] + block + old[j + len(end(name)):]
    else:
        new = old.rstrip("\n") + "\n\n" + block + "\n"
    # A run cut short leaves the previous file whole.
    tmp = path + ".new"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(new)
    os.replace(tmp, path)


def machine():
    """This machine as the sections name it: CPUs, their model, the load."""
    model = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    load = " / ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"{os.cpu_count()} CPUs{f' ({model})' if model else ''}; load average (1/5/15 min) at start {load}"


def report_section(name, command, lines, started, took):
    """A report printed by COMMAND as the section NAME, without its RESULT line."""
    report = [l.rstrip("\n") for l in lines if not l.startswith("RESULT ")]
    shown = " ".join(os.path.relpath(a, SOURCE) if os.path.isabs(a) else a for a in command)
    return "\n".join(
        [
            f"# {TITLES.get(name, name)}\n",
            f"Run at {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime(started))} on {machine()}; "
            f"the run took {took:.0f} s.\n",
            f"Command: `{shown}`\n",
            "```",
            *report,
            "```",
        ]
    )


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", default=RESULTS)
    ap.add_argument("name")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    if not a.command:
        ap.error("no command to run")
    started = time.time()
    lines = []
    written = False
    proc = subprocess.Popen(a.command, stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        lines.append(line)
        # The RESULT line ends the report: written at once, so a command
        # that is slow to end after it loses nothing.
        if line.startswith("RESULT ") and not written:
            write_section(a.out, a.name, report_section(a.name, a.command, lines, started, time.time() - started))
            print(f"{a.name}: written to {a.out}", file=sys.stderr)
            written = True
    status = proc.wait()
    if not written:
        sys.exit(f"{a.name}: the command printed no RESULT line (status {status}); {a.out} left as it was")
    sys.exit(status)


if __name__ == "__main__":
    main()

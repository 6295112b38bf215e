#!/usr/bin/env python3
"""Runs every comparison of the kiosk service against nginx and writes its section of RESULTS.md.

Called by bench/run.sh, which installs the tools and builds first. Everything
listens on 127.0.0.1 with ports the system picks; every process gets folders
of its own under one temporary folder, removed at the end.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from results import write_section

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TOKEN = "bench-device-token-7f3c9a1e"
CONNS = [1, 8, 64]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, what, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            sys.exit(f"{what} ended before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} is not listening on {port}")


def fetch(url, data=None):
    req = urllib.request.Request(url, data=data, method="POST" if data is not None else "GET")
    if data is not None:
        req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status, dict(r.headers), r.read()


def head_lines(url):
    out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-D", "-", url], capture_output=True, text=True).stdout
    keep = []
    for line in out.splitlines():
        name = line.split(":", 1)[0].lower()
        if line.startswith("HTTP/") or name in ("content-type", "content-length", "cache-control",
                                                 "x-content-type-options", "etag", "accept-ranges",
                                                 "last-modified"):
            keep.append(line.strip())
    return keep


# With four CPUs or more the load generator runs on the first half and the
# servers (ours, nginx, the back office) on the other, so that neither
# preempts the other; with fewer they share them (the results say which).
CPUS = os.cpu_count() or 1
PINNED = CPUS >= 4
LOAD_CPUS = f"0-{CPUS // 2 - 1}"
SERVER_CPUS = f"{CPUS // 2}-{CPUS - 1}"


def on_cpus(args, cpus):
    return ["taskset", "-c", cpus] + args if PINNED else args


class Procs:
    def __init__(self):
        self.all = []

    def start(self, args, env=None, stderr=subprocess.DEVNULL):
        p = subprocess.Popen(on_cpus(args, SERVER_CPUS), env=env, stdout=subprocess.DEVNULL, stderr=stderr)
        self.all.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.all):
            self.stop(p)


def render(template, out, values):
    with open(os.path.join(HERE, "nginx", template)) as f:
        text = f.read()
    for k, v in values.items():
        text = text.replace(f"@{k}@", str(v))
    with open(out, "w") as f:
        f.write(text)


def start_nginx(procs, tmp, name, values):
    d = os.path.join(tmp, name)
    os.makedirs(d)
    os.chmod(d, 0o755)
    values = dict(values, TMP=d)
    render("common.conf.in", os.path.join(d, "common.conf"), values)
    conf = os.path.join(d, "nginx.conf")
    render(f"{name}.conf.in", conf, values)
    p = procs.start(["nginx", "-p", d, "-c", conf])
    return p, conf


def start_ovrin(procs, bin_, tmp, name, cloud):
    home = os.path.join(tmp, name)
    data = os.path.join(home, "data", "Ovrin")
    run = os.path.join(home, "run")
    os.makedirs(data)
    os.makedirs(run, mode=0o700)
    # Paired before start: the relay sends this token with every request.
    state = {"deviceToken": TOKEN, "deviceId": "bench-1", "deviceName": "Kiosk 1",
             "orgName": "Bench", "branchName": "Main", "tesvo": False}
    path = os.path.join(data, "kiosk.json")
    with open(path, "w") as f:
        json.dump(state, f)
    os.chmod(path, 0o600)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith(("OVRIN_", "TESVO_"))}
    env.update(XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=run,
               OVRIN_LISTEN="127.0.0.1:0", BROWSER="true")
    p = procs.start([bin_, "-cloud", cloud], env=env, stderr=subprocess.PIPE)
    base = None
    deadline = time.time() + 10
    while time.time() < deadline:
        line = p.stderr.readline().decode(errors="replace")
        if not line:
            break
        m = re.search(r"Ovrin \S+: (http://127\.0\.0\.1:\d+) \(bulut ", line)
        if m:
            base = m.group(1)
            break
    if not base:
        sys.exit(f"{name}: no start-up line")
    threading.Thread(target=lambda: p.stderr.read(), daemon=True).start()
    return p, base


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}


def parse_wrk(text):
    r = {"rps": 0.0, "p50": None, "p99": None, "errors": 0, "non2xx": 0}
    m = re.search(r"Requests/sec:\s+([\d.]+)", text)
    if m:
        r["rps"] = float(m.group(1))
    for pct, key in (("50", "p50"), ("99", "p99")):
        m = re.search(rf"^\s+{pct}(?:\.000)?%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
        if m:
            r[key] = float(m.group(1)) * UNITS[m.group(2)]
    m = re.search(r"(\d+) requests in ", text)
    r["requests"] = int(m.group(1)) if m else 0
    m = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", text)
    if m:
        r["non2xx"] = int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if m:
        r["errors"] = sum(int(x) for x in m.groups())
    return r


def cpu_seconds(pids):
    """CPU time (user + system, all threads) these processes have used so far."""
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / os.sysconf("SC_CLK_TCK")


def with_children(pid):
    """A process and its children: an nginx master and its workers."""
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [pid] + [int(x) for x in f.read().split()]


class Runner:
    def __init__(self, duration, reps, warmup):
        self.duration, self.reps, self.warmup = duration, reps, warmup
        self.commands = []

    def wrk_args(self, url, conns, duration, script):
        args = ["wrk", f"-t{min(conns, 2)}", f"-c{conns}", f"-d{duration}s", "--latency"]
        if script:
            args += ["-s", script]
        return on_cpus(args + [url], LOAD_CPUS)

    # `cpu`: the server's processes, whose CPU time per request is reported
    # (`cpu_ms`). On a machine that runs load generator, back office and
    # relay on the same cores, requests per second move with whatever else
    # runs, much more than the CPU a server spends on each request.
    def wrk(self, url, conns, script=None, cpu=None):
        return self.interleaved([(url, cpu)], conns, script)[0]

    # Several targets measured in turn, run by run (a, b, c, a, b, c, ...),
    # so that whatever else the machine does meanwhile falls on all of them
    # alike and their ratios come from one interleaved run.
    def interleaved(self, targets, conns, script=None):
        for url, _ in targets:
            shown = self.wrk_args(url, conns, self.duration, script and os.path.relpath(script, SOURCE))
            self.commands.append(" ".join(shown))
            subprocess.run(self.wrk_args(url, conns, self.warmup, script), capture_output=True)
        runs = [[] for _ in targets]
        used = [0.0 for _ in targets]
        for _ in range(self.reps):
            for i, (url, cpu) in enumerate(targets):
                before = cpu_seconds(cpu) if cpu else 0.0
                out = subprocess.run(self.wrk_args(url, conns, self.duration, script), capture_output=True, text=True)
                used[i] += (cpu_seconds(cpu) - before) if cpu else 0.0
                runs[i].append(parse_wrk(out.stdout))
        results = []
        for (url, cpu), rs, u in zip(targets, runs, used):
            requests = sum(x["requests"] for x in rs)
            med = lambda k: statistics.median(x[k] for x in rs if x[k] is not None) \
                if any(x[k] is not None for x in rs) else None
            results.append({"rps": med("rps"), "p50": med("p50"), "p99": med("p99"),
                            "errors": sum(x["errors"] for x in rs), "non2xx": sum(x["non2xx"] for x in rs),
                            "runs": [round(x["rps"]) for x in rs],
                            "cpu_ms": u * 1000 / requests if cpu and requests else None})
        return results


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def fmt_ms(v):
    return "—" if v is None else f"{v:.3f}"


def fmt_cpu(ours, peer):
    if ours["cpu_ms"] is None or peer["cpu_ms"] is None:
        return "—"
    return f"{ours['cpu_ms'] * 1000:.0f} / {peer['cpu_ms'] * 1000:.0f}"


def note(r, who):
    bad = []
    if r["errors"]:
        bad.append(f"{who}: {r['errors']} socket errors")
    if r["non2xx"]:
        bad.append(f"{who}: {r['non2xx']} non-2xx")
    return "; ".join(bad)


def run_node(args, build, commands):
    """Runs one of the node benchmarks; its RESULT line, parsed."""
    commands.append(f"OVRIN_BUILD_DIR={os.path.relpath(build, SOURCE)} node " + " ".join(args))
    env = dict(os.environ, OVRIN_BUILD_DIR=build, OVRIN_SOURCE_DIR=SOURCE)
    out = subprocess.run(["node"] + [os.path.join(SOURCE, args[0])] + args[1:], capture_output=True, text=True, env=env)
    sys.stderr.write(out.stderr)
    if out.returncode != 0:
        sys.exit(f"{args[0]} failed ({out.returncode}):\n{out.stdout[-3000:]}{out.stderr[-3000:]}")
    line = [x for x in out.stdout.splitlines() if x.startswith("RESULT ")][-1]
    return json.loads(line[len("RESULT "):])


def mib(kib):
    return f"{kib / 1024:.1f}"


def growth_per_100(samples, warm):
    """Least-squares slope of PSS (KiB) over loops, from the warm-up on, per 100 loops."""
    pts = [(x["loop"], x["pss"]) for x in samples if x["loop"] >= warm]
    if len(pts) < 2:
        return None
    mx = sum(p[0] for p in pts) / len(pts)
    my = sum(p[1] for p in pts) / len(pts)
    den = sum((p[0] - mx) ** 2 for p in pts)
    return None if den == 0 else 100 * sum((p[0] - mx) * (p[1] - my) for p in pts) / den


def node_parts(md, a, only, runner, loadavg):
    if "webkit" in only:
        md.append(f"## 6. The page in WebKitGTK and in Chromium\n")
        md.append(f"Load average before: {loadavg()}. `bench/webkit/run.mjs`: the same kiosk service, stand-in back office "
                  "(`ovrin-devcloud`, 500 items in 20 categories) and the same page bytes for both engines, with "
                  "bench/page's probe inside (a copy of the page files served through `OVRIN_WEB_DIR`). WebKitGTK: "
                  "MiniBrowser in automation mode under Xvfb, driven by `WebKitWebDriver`; Chromium: playwright, "
                  "headless. Wall times come from the probe (tap to redraw in the DOM, style and layout forced; "
                  "painting not included); CPU is the browser's whole process tree (script, style, layout, painting, "
                  "compositing and the driver's own work) over the taps, divided by their number.\n")
        r = run_node(["bench/webkit/run.mjs"], a.build, runner.commands)
        w, c = r["engines"]["webkit"], r["engines"]["chromium"]
        md.append(f"{w['version']}; {c['version']}; {w['stats']['cards']} cards, {w['stats']['elements']} elements.\n")
        md.append("| figure | WebKitGTK | Chromium | WebKit / Chromium |")
        md.append("|---|---|---|---|")
        rows = [("`renderMenu(true)` via the cart's +, median ms", w["redraw"]["median"], c["redraw"]["median"]),
                ("`renderMenu(true)`, p90 ms", w["redraw"]["p90"], c["redraw"]["p90"]),
                ("of which the page's script, median ms", w["script"]["median"], c["script"]["median"]),
                ("CPU ms of the browser per tap", w["redrawCpu"], c["redrawCpu"]),
                ("item sheet open, median ms", w["sheet"]["median"], c["sheet"]["median"]),
                ("CPU ms of the browser per sheet open + close", w["sheetCpu"], c["sheetCpu"]),
                ("navigation to the welcome screen, median ms", w["welcome"]["median"], c["welcome"]["median"])]
        for name, x, y in rows:
            md.append(f"| {name} | {x:.1f} | {y:.1f} | **{x / y:.2f}** |")
        md.append(f"\nRedraw goal 16 ms: WebKitGTK {'met' if w['redraw']['median'] <= 16 else 'missed'}, "
                  f"Chromium {'met' if c['redraw']['median'] <= 16 else 'missed'} (median). "
                  f"Load average after: {loadavg()}\n")

    if "window" in only:
        md.append("## 7. The kiosk window against `chromium --kiosk --app=…`\n")
        md.append(f"Load average before: {loadavg()}. `bench/window/run.mjs compare {a.window_loops}`: the same "
                  "stand-in back office, the same page bytes (bench/page's probe and an in-page guest, "
                  "`bench/window/autopilot.mjs`, which runs the loops with no driver attached to either), each on "
                  "its own 1080×1920 Xvfb screen. First paint: exec of the program that shows the page to the start "
                  "of the welcome screen's second animation frame (its first frame drawn), as the page reports it in "
                  "wall-clock time through the relay. PSS: sum of `Pss` in `/proc/PID/smaps_rollup` over the whole "
                  "process tree, 3 s after that paint and right after the loops. Chromium also needs the kiosk "
                  "service (no display) to serve the page; it is shown apart and added in the last column.\n")
        r = run_node(["bench/window/run.mjs", "compare", str(a.window_loops)], a.build, runner.commands)
        w, c = r["runs"]["window"], r["runs"]["chromium"]
        md.append("| | kiosk window (`ovrin`) | Chromium kiosk | Chromium + service | window / (Chromium + service) |")
        md.append("|---|---|---|---|---|")
        md.append(f"| start to first painted page, ms | {w['paintMs']} | {c['paintMs']} | — | **{w['paintMs'] / c['paintMs']:.2f}** |")
        for label, k, sk in (("PSS after the welcome screen, MiB", "afterWelcome", "serviceAfterWelcome"),
                             (f"PSS after {a.window_loops} guest loops, MiB", "afterLoops", "serviceAfterLoops")):
            both = c[k]["total"] + c[sk]
            md.append(f"| {label} | {mib(w[k]['total'])} | {mib(c[k]['total'])} | {mib(both)} | "
                      f"**{w[k]['total'] / both:.2f}** |")
        for name, x in (("window", w), ("Chromium", c)):
            md.append(f"\n{name} processes after the loops (PSS MiB): " +
                      ", ".join(f"{p['comm']} {mib(p['pss'])}" for p in x["afterLoops"]["procs"]))
        md.append(f"\nLoad average after: {loadavg()}\n")

    if "longday" in only:
        md.append("## 8. A long day in the kiosk window\n")
        md.append(f"Load average before: {loadavg()}. `bench/window/run.mjs longday {a.loops} 10`: the kiosk window "
                  f"under Xvfb runs {a.loops} guest loops (the in-page guest of section 7: a service, an item with "
                  "its options, the cart, the order, a payment paid at once, the done screen, back to the welcome "
                  "screen); PSS of the whole process tree every 10 loops.\n")
        r = run_node(["bench/window/run.mjs", "longday", str(a.loops), "10"], a.build, runner.commands)
        w = r["runs"]["window"]
        s = w["samples"]
        warm = min(100, max(10, a.loops // 5))
        g = growth_per_100(s, warm)
        md.append(f"{a.loops} loops in {w['loopsSeconds']:.0f} s. PSS after the welcome screen {mib(s[0]['pss'])} MiB, "
                  f"after the last loop {mib(s[-1]['pss'])} MiB. Growth after a warm-up of {warm} loops (least squares "
                  f"over the samples from loop {warm} on): **{'—' if g is None else f'{g / 1024:+.2f}'} MiB per 100 loops**.\n")
        md.append("| loop | " + " | ".join(str(x["loop"]) for x in s if x["loop"] % 50 == 0 or x is s[-1]) + " |")
        md.append("|---|" + "---|" * len([x for x in s if x["loop"] % 50 == 0 or x is s[-1]]))
        shown = [x for x in s if x["loop"] % 50 == 0 or x is s[-1]]
        md.append("| PSS MiB | " + " | ".join(mib(x["pss"]) for x in shown) + " |")
        for name in sorted({n for x in shown for n in x.get("by", {})}):
            md.append(f"| {name} | " + " | ".join(mib(x.get("by", {}).get(name, 0)) for x in shown) + " |")
        md.append("\nEvery sample (loop: MiB): " + ", ".join(f"{x['loop']}: {mib(x['pss'])}" for x in s))
        md.append(f"\nLoad average after: {loadavg()}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--duration", type=int, default=5)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--out", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--only", default="files,relay,post,state,qr,startup,memory,webkit,window,longday")
    ap.add_argument("--loops", type=int, default=500, help="guest loops of the long day")
    ap.add_argument("--window-loops", type=int, default=20, help="guest loops of the window comparison")
    a = ap.parse_args()
    only = set(a.only.split(","))
    ovrin_bin = os.path.join(a.build, "ovrin")
    service_bin = os.path.join(a.build, "bench", "service_only")
    started = time.time()
    load_before = os.getloadavg()

    tmp = tempfile.mkdtemp(prefix="ovrin-bench-")
    os.chmod(tmp, 0o755)
    procs = Procs()
    runner = Runner(a.duration, a.reps, a.warmup)
    md = []
    try:
        ports = {k: free_port() for k in ("BACKEND_PORT", "FILES_PORT", "PROXY_PORT")}
        data = os.path.join(tmp, "data")
        www = os.path.join(tmp, "www")
        os.makedirs(data)
        os.makedirs(www)
        os.chmod(data, 0o755)
        os.chmod(www, 0o755)
        subprocess.run([sys.executable, os.path.join(HERE, "menu.py"), os.path.join(data, "menu.json")], check=True)

        backend, _ = start_nginx(procs, tmp, "backend", dict(ports, DATA=data))
        wait_port(ports["BACKEND_PORT"], backend, "nginx backend")
        backend_url = f"http://127.0.0.1:{ports['BACKEND_PORT']}"
        ovrin, base = start_ovrin(procs, ovrin_bin, tmp, "ovrin", backend_url)

        # The page files nginx serves are the very bytes the service sends.
        for src, dst in (("/app.js", "app.js"), ("/", "index.html")):
            status, _, body = fetch(base + src)
            if status != 200:
                sys.exit(f"ovrin {src}: {status}")
            with open(os.path.join(www, dst), "wb") as f:
                f.write(body)
            os.chmod(os.path.join(www, dst), 0o644)
        front, _ = start_nginx(procs, tmp, "front", dict(ports, WWW=www, TOKEN=TOKEN))
        wait_port(ports["FILES_PORT"], front, "nginx front")
        wait_port(ports["PROXY_PORT"], front, "nginx front")
        # Whose CPU time per request the tables give.
        ovrin_pids, front_pids = [ovrin.pid], with_children(front.pid)
        files_url = f"http://127.0.0.1:{ports['FILES_PORT']}"
        proxy_url = f"http://127.0.0.1:{ports['PROXY_PORT']}"
        labels = {ports["BACKEND_PORT"]: "BACKEND", ports["FILES_PORT"]: "NGINX_FILES",
                  ports["PROXY_PORT"]: "NGINX_PROXY", base.rsplit(":", 1)[1]: "OVRIN"}

        # Both relays must pass the menu through whole and add the token.
        menu = open(os.path.join(data, "menu.json"), "rb").read()
        for name, url in (("ovrin", base), ("nginx", proxy_url)):
            s, _, body = fetch(url + "/api/v1/menu")
            if s != 200 or body != menu:
                sys.exit(f"{name} relay: menu differs ({s}, {len(body)} bytes)")
            s, _, body = fetch(url + "/api/v1/token")
            if body.decode() != TOKEN:
                sys.exit(f"{name} relay: token not added ({body!r})")
            s, _, body = fetch(url + "/api/v1/orders", b"x" * (1 << 20))
            if s != 200:
                sys.exit(f"{name} relay: 1 MiB POST answered {s}")

        loadavg = lambda: " / ".join(f"{x:.2f}" for x in os.getloadavg())
        md.append("# Kiosk service against nginx\n" if only - {"webkit", "window", "longday"}
                  else "# Kiosk window and page in WebKitGTK against Chromium\n")
        md.append(f"Run at {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime(started))} on {os.cpu_count()} CPUs; "
                  f"load average (1/5/15 min) at start {' / '.join(f'{x:.2f}' for x in load_before)}. "
                  f"wrk: {a.warmup} s warm-up, then {a.reps} runs of {a.duration} s; each figure is the median "
                  f"of the runs (latency: median of the runs' 50th and 99th percentiles, in ms). "
                  f"Ratio = ours / nginx requests per second. The machine is shared: ratios matter, "
                  f"absolute figures less. Ours and nginx (and the back office alone, where shown) are measured "
                  f"in turn, run by run. "
                  + (f"wrk on CPUs {LOAD_CPUS}, the servers on CPUs {SERVER_CPUS} (`taskset`).\n" if PINNED else
                     f"With {CPUS} CPUs, wrk and the servers share them (pinned apart only from 4 CPUs).\n"))
        md.append(f"Command: `bench/run.sh` (here: `bench/run.sh {' '.join(sys.argv[3:])}`).\n")

        if "files" in only:
            md.append("## 1. Page files\n")
            md.append("nginx serves the same bytes (fetched from the kiosk service at the start) with "
                      "`worker_processes auto`, access log off. CPU µs/req: user and system time of the "
                      "server's processes over the measured runs (ours: the kiosk service; nginx: the front's "
                      "master and workers) divided by the requests answered; it moves much less than requests "
                      "per second with what else the machine runs. Headers of each:\n")
            for p in ("/app.js", "/"):
                md.append(f"- `{p}` ours: `" + " | ".join(head_lines(base + p)) + "`")
                md.append(f"- `{p}` nginx: `" + " | ".join(head_lines(files_url + p)) + "`")
            md.append("")
            md.append("| path | conns | ours req/s | nginx req/s | ratio | CPU µs/req ours / nginx | "
                      "ours p50 / p99 | nginx p50 / p99 | notes |")
            md.append("|---|---|---|---|---|---|---|---|---|")
            for p in ("/app.js", "/"):
                for c in CONNS:
                    o, n = runner.interleaved([(base + p, ovrin_pids), (files_url + p, front_pids)], c)
                    md.append(f"| `{p}` | {c} | {o['rps']:.0f} | {n['rps']:.0f} | **{o['rps'] / n['rps']:.2f}** | "
                              f"{fmt_cpu(o, n)} | "
                              f"{fmt_ms(o['p50'])} / {fmt_ms(o['p99'])} | {fmt_ms(n['p50'])} / {fmt_ms(n['p99'])} | "
                              f"{'; '.join(x for x in (note(o, 'ours'), note(n, 'nginx')) if x)} |")
            md.append(f"\nLoad average after: {loadavg()}\n")

        if "relay" in only:
            md.append("## 2. Relay of a 50 KB menu\n")
            md.append(f"Back office: nginx returning `menu.json` ({len(menu)} bytes) for `/api/v1/menu`. "
                      "Ours: `/api/v1/menu` on the kiosk service (paired, adds `X-Device-Token`). nginx: "
                      "`proxy_pass` to the same back office with nginx's default buffering "
                      "(`proxy_buffering` and `proxy_request_buffering` on, default buffers), keep-alive upstream, the token header added. "
                      "Added latency = p50 through the relay − p50 calling the back office directly. "
                      "CPU µs/req: user and system time of the relay's processes (ours: the kiosk service; "
                      "nginx: the front's master and workers) over the measured runs divided by the requests "
                      "answered.\n")
            md.append("| conns | direct req/s | ours req/s | nginx req/s | ratio | CPU µs/req ours / nginx | "
                      "direct p50 / p99 | ours p50 / p99 | nginx p50 / p99 | added p50 ours | added p50 nginx | notes |")
            md.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
            for c in CONNS:
                d, o, n = runner.interleaved([(backend_url + "/api/v1/menu", None), (base + "/api/v1/menu", ovrin_pids),
                                              (proxy_url + "/api/v1/menu", front_pids)], c)
                md.append(f"| {c} | {d['rps']:.0f} | {o['rps']:.0f} | {n['rps']:.0f} | **{o['rps'] / n['rps']:.2f}** | "
                          f"{fmt_cpu(o, n)} | "
                          f"{fmt_ms(d['p50'])} / {fmt_ms(d['p99'])} | {fmt_ms(o['p50'])} / {fmt_ms(o['p99'])} | "
                          f"{fmt_ms(n['p50'])} / {fmt_ms(n['p99'])} | **{o['p50'] - d['p50']:.3f}** | "
                          f"**{n['p50'] - d['p50']:.3f}** | "
                          f"{'; '.join(x for x in (note(d, 'direct'), note(o, 'ours'), note(n, 'nginx')) if x)} |")
            md.append(f"\nLoad average after: {loadavg()}\n")

        if "post" in only:
            script = os.path.join(HERE, "wrk", "post1m.lua")
            md.append("## 2b. Relay of a 1 MiB POST body\n")
            md.append("`POST /api/v1/orders` with a 1,048,576-byte JSON body (`bench/wrk/post1m.lua`); the back "
                      "office reads the body and answers `{\"ok\":true}`.\n")
            md.append("| conns | direct req/s | ours req/s | nginx req/s | ratio | CPU µs/req ours / nginx | "
                      "direct p50 | ours p50 | nginx p50 | added p50 ours | added p50 nginx | notes |")
            md.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
            for c in CONNS:
                d, o, n = runner.interleaved([(backend_url + "/api/v1/orders", None), (base + "/api/v1/orders", ovrin_pids),
                                              (proxy_url + "/api/v1/orders", front_pids)], c, script)
                md.append(f"| {c} | {d['rps']:.1f} | {o['rps']:.1f} | {n['rps']:.1f} | **{o['rps'] / n['rps']:.2f}** | "
                          f"{fmt_cpu(o, n)} | "
                          f"{fmt_ms(d['p50'])} | {fmt_ms(o['p50'])} | {fmt_ms(n['p50'])} | "
                          f"**{o['p50'] - d['p50']:.3f}** | **{n['p50'] - d['p50']:.3f}** | "
                          f"{'; '.join(x for x in (note(d, 'direct'), note(o, 'ours'), note(n, 'nginx')) if x)} |")
            md.append(f"\nLoad average after: {loadavg()}\n")

        if "state" in only:
            md.append("## 3. Local state reply\n")
            md.append("`GET /local/state` (reads the store and the pairing flags on every request); "
                      "nothing to compare it with.\n")
            md.append("| conns | req/s | p50 / p99 | notes |")
            md.append("|---|---|---|---|")
            for c in CONNS:
                o = runner.wrk(base + "/local/state", c)
                md.append(f"| {c} | {o['rps']:.0f} | {fmt_ms(o['p50'])} / {fmt_ms(o['p99'])} | {note(o, 'ours')} |")
            md.append(f"\nLoad average after: {loadavg()}\n")

        procs.stop(front)

        if "qr" in only:
            qr_bin = os.path.join(a.build, "bench", "qr_bench")
            qr_args = [qr_bin, "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
                       "--benchmark_format=json", "--benchmark_min_time=0.3"]
            runner.commands.append(" ".join([os.path.relpath(qr_bin, SOURCE)] + qr_args[1:]))
            out = subprocess.run(qr_args, capture_output=True, text=True, check=True)
            res = {}
            for b in json.loads(out.stdout)["benchmarks"]:
                if b.get("aggregate_name") == "median":
                    res[b["run_name"]] = b
            md.append("## 4. QR images (640×640 PNG, level M)\n")
            md.append("Google Benchmark, 5 repetitions, median. Reference: libqrencode (level M, smallest "
                      "version, 8-bit mode) and libpng (1-bit greyscale, default filters and compression), "
                      "drawn with the same four-module quiet zone and scaling. Before timing, the program "
                      "checks that both give a 640×640 image of black and white only.\n")
            md.append("Both are single-threaded; on this loaded machine the wall time mostly measures waiting for "
                      "a CPU, so the ratio is taken on CPU time (wall time shown too).\n")
            md.append("| `d` bytes | ours CPU µs | reference CPU µs | ours / reference CPU time | ours wall µs | "
                      "reference wall µs | ours PNG bytes | reference PNG bytes |")
            md.append("|---|---|---|---|---|---|---|---|")
            for n in (120, 2048):
                o, r = res[f"qr/ours/{n}"], res[f"qr/reference/{n}"]
                md.append(f"| {n} | {o['cpu_time']:.0f} | {r['cpu_time']:.0f} | **{o['cpu_time'] / r['cpu_time']:.2f}** | "
                          f"{o['real_time']:.0f} | {r['real_time']:.0f} | {o['png_bytes']:.0f} | {r['png_bytes']:.0f} |")
            md.append("")

        if "startup" in only:
            timer = os.path.join(a.build, "bench", "startup_timer")
            # Without a display the kiosk hands its address to xdg-open, a
            # shell script that runs a dozen programs on the same two CPUs
            # while the first request is being answered. The first row puts a
            # no-op opener first on PATH to time the kiosk itself; the second
            # keeps the system's.
            noop = os.path.join(tmp, "noop-bin")
            os.makedirs(noop)
            with open(os.path.join(noop, "xdg-open"), "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(os.path.join(noop, "xdg-open"), 0o755)
            quiet_env = dict(os.environ, PATH=noop + os.pathsep + os.environ.get("PATH", ""))
            md.append("## 5. Start-up and memory\n")
            md.append("Start-up, exec to the first answered `GET /local/state`, 20 runs, fresh data and runtime "
                      "folders each, no display (so the kiosk opens its address in the browser). `service_only` "
                      "(bench/startup) starts the same service the same way with no launcher around it. The row with "
                      "the no-op opener finds a do-nothing `xdg-open` first on `PATH`; the other `ovrin` row runs the "
                      "system's `xdg-open`, a shell script that starts about fifteen programs on the same CPUs "
                      "just as the first request arrives.\n")
            md.append("| program | median ms | min | max |")
            md.append("|---|---|---|---|")
            for name, prog, env in (("`ovrin`, no-op opener", ovrin_bin, quiet_env),
                                    ("`ovrin`, system `xdg-open`", ovrin_bin, None),
                                    ("`service_only`", service_bin, None)):
                cmd = f"{os.path.relpath(timer, SOURCE)} {os.path.relpath(prog, SOURCE)} 20"
                runner.commands.append(("PATH=NOOP_BIN:$PATH " if env else "") + cmd)
                out = subprocess.run([timer, prog, "20"], capture_output=True, text=True, check=True,
                                     env=env).stdout
                times = [float(x) for x in re.findall(r"run \d+: ([\d.]+) ms", out)]
                med = re.search(r"median: ([\d.]+) ms", out).group(1)
                md.append(f"| {name} | **{med}** | {min(times):.2f} | {max(times):.2f} |")
            md.append("")

        if "memory" in only:
            script = os.path.join(HERE, "wrk", "post1m.lua")
            idle = {}
            for name, prog in (("service_only", service_bin), ("ovrin", ovrin_bin)):
                mem, mbase = start_ovrin(procs, prog, tmp, f"mem-{name}", backend_url)
                fetch(mbase + "/local/state")
                time.sleep(2)
                idle[name] = rss_kib(mem.pid, "VmRSS")
                if name == "service_only":
                    procs.stop(mem)
            runner.commands.append(f"wrk -t2 -c64 -d{a.duration}s --latency -s bench/wrk/post1m.lua "
                                   "http://127.0.0.1:FRESH_OVRIN/api/v1/orders   # then VmHWM")
            subprocess.run(runner.wrk_args(mbase + "/api/v1/orders", 64, a.duration, script), capture_output=True)
            peak = rss_kib(mem.pid, "VmHWM")
            time.sleep(1)  # the service gives memory back once the last client has gone
            after = rss_kib(mem.pid, "VmRSS")
            md.append(f"Resident memory of a fresh, paired service (`VmRSS`, 2 s after its first answer): "
                      f"`ovrin` **{idle['ovrin'] / 1024:.1f} MiB**, `service_only` "
                      f"**{idle['service_only'] / 1024:.1f} MiB**. Peak of `ovrin` (`VmHWM`) over {a.duration} s "
                      f"of 64 concurrent 1 MiB POST relays: **{peak / 1024:.1f} MiB**; resident 1 s after them "
                      f"{after / 1024:.1f} MiB.\n")

        node_parts(md, a, only, runner, loadavg)

        md.append(f"Load average at the end: {loadavg()}; whole run {time.time() - started:.0f} s.\n")
        md.append("## Commands\n")
        md.append("Each wrk command ran once for the warm-up and then for the measured runs. Ports are chosen "
                  "per run: BACKEND is the nginx back office, NGINX_FILES and NGINX_PROXY the nginx page-file "
                  "and relay servers, OVRIN the kiosk service; NOOP_BIN is a folder holding a do-nothing `xdg-open`.\n")
        md.append("```")
        seen = set()
        for c in runner.commands:
            if c not in seen:
                seen.add(c)
                for port, label in labels.items():
                    c = c.replace(f"127.0.0.1:{port}", f"127.0.0.1:{label}")
                md.append(c)
        md.append("```")
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)

    write_section(a.out, "bench", "\n".join(md))
    print("\n".join(md))


if __name__ == "__main__":
    main()

"""quadforge against its baseline on a private Xvfb with Mesa's llvmpipe:
frame rate, start-up, rebuilds, memory, and scaling with window and shader
size; or, with --soak, many rebuilds of one quadforge, failing on a lost one or
on memory growth. Run through bench/run.sh."""
import argparse
import contextlib
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "scripts")]
from framework.desktops import XServer  # noqa: E402
from framework.expect import VERTEX, read_pair, solid_fragment  # noqa: E402
from framework.session import Session  # noqa: E402
from headless.xserver import wait_for  # noqa: E402

PLANS = {
    "full": {"turns": 90, "seconds": 4.0, "startups": 15, "rebuilds": 1000, "presses": 40,
             "shader_presses": {10: 40, 1000: 15, 10000: 5}, "saves": 40},
    "quick": {"turns": 24, "seconds": 2.0, "startups": 5, "rebuilds": 200, "presses": 10,
              "shader_presses": {10: 10, 1000: 4, 10000: 2}, "saves": 20},
}
TURN_SECONDS = 0.5  # of frame counting for one program while the others are stopped
BLOCK = 50  # rebuilds on one program before the other takes its turn
PLACES = ("+0+0", "+800+0", "+0+650")  # 800x600 windows that do not overlap
WINDOW_SIZES = ((400, 300), (800, 600), (1280, 720), (1920, 1080))
SHIPPED = read_pair(os.path.join(ROOT, "resources"))
FIRST = (51, 102, 153)
FPS_LINE = re.compile(r"freeglut: (\d+) frames in ([\d.]+) seconds")
# llvmpipe keeps work buffers at a high-water mark that settles within a few
# hundred KiB; a leak of quadforge's own would grow past that in 900 presses.
SOAK_SETTLED_AFTER, SOAK_LIMIT_KIB = 100, 512
# quadforge-watch's wait for a save's writes to settle (src/watch/main.cpp).
SETTLE_MS = 50
# Other windows on the display while saves are timed: a companion that sought
# quadforge's window on every save slowed as the display filled.
EXTRA_WINDOWS = 1000
SAVE_ROUND = 10  # saves of one pair of programs on one display
# The line quadforge-watch prints for the driver's one message about broken():
# its statement on line 3 lacks the semicolon.
ERROR_LINE = re.compile(r"^resources/full_screen_quad\.frag:3:\d+: error: .+$", re.M)


class Program:
    """A program to measure: its binary, arguments and window title."""

    def __init__(self, name, path, args=(), title="quadforge"):
        self.name, self.path, self.args, self.title = name, path, tuple(args), title

    def start(self, server, files, *args, **env):
        return Session(server, files, args=self.args + args, program=self.path,
                         title=self.title, **env)


def colour(i):
    """A colour for step i, never that of step i - 1, never black or white."""
    return tuple(0x28 + (i * k) % 200 for k in (37, 91, 53))


def solid(rgb, lines=0):
    """The test pair painting rgb; with lines, a fragment stage of that many
    lines of arithmetic the compiler cannot fold away."""
    fragment = solid_fragment(rgb)
    if lines:
        body = "".join(f"    a = a * {0.999 + (i % 7) * 0.0001:.4f} + gl_FragCoord.{'xy'[i % 2]};\n"
                       for i in range(lines - 6))
        fragment = fragment.replace("void main() {", "void main() {\n    float a = gl_FragCoord.x;\n"
                                    + body + "    if (a < -1.0) discard;\n   ")
    return {"full_screen_quad.vert": VERTEX, "full_screen_quad.frag": fragment}


def broken(fragment):
    """solid()'s fragment stage with a syntax error: the semicolon left out."""
    return fragment.replace("1.0); }", "1.0) }")


def first_frame(session, rgb=None, timeout=120):
    """Waits until the window's centre shows rgb, or by default anything but
    the black of a window not drawn yet; returns it."""
    if session.window is None:
        session.find_window(step=0.0005)
    shown = wait_for(lambda: session.centre() not in (None, (0, 0, 0)) if rgb is None
                       else session.centre() == rgb, timeout, step=0.0002)
    if not shown:
        raise RuntimeError(f"{session.title} never showed {rgb or 'a frame'}")
    return session.centre()


def press_escape(session):
    """Esc; returns standard output after the exit, which must be status 0."""
    session.process.send_signal(signal.SIGCONT)
    session.keys("Escape")
    status, out, _ = session.finish(timeout=60)
    if status != 0:
        raise RuntimeError(f"{session.title} exited with {status} on Esc")
    return out


def rebuild(session, rgb, fragment):
    """Writes the fragment stage, presses 's'; milliseconds until the window's
    centre shows rgb."""
    session.write("full_screen_quad.frag", fragment)
    began = time.perf_counter()
    session.keys("s")
    first_frame(session, rgb)
    return 1000 * (time.perf_counter() - began)


def rebuilds(session, steps, lines=0):
    return [rebuild(session, colour(i), solid(colour(i), lines)["full_screen_quad.frag"])
            for i in steps]


def cpu_seconds(pid):
    """User and system time of all the process's threads."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(next(line for line in status if line.startswith("VmRSS:")).split()[1])


def frame_counts(session, seconds):
    """(frames, seconds, CPU seconds) from freeglut's GLUT_FPS lines over at
    least seconds: CPU time is read as each line comes, so it spans the same
    frames as the lines; the first line only marks the start. Time stopped
    (SIGSTOP) adds no CPU time."""
    known = len(FPS_LINE.findall(session.stderr_text()))
    began, origin, counted = time.perf_counter(), None, []
    while origin is None or not counted or time.perf_counter() - began < seconds:
        if session.process.poll() is not None:
            raise RuntimeError(f"{session.title} exited while its frames were counted")
        time.sleep(0.01)
        lines = FPS_LINE.findall(session.stderr_text())
        if len(lines) > known:
            cpu = cpu_seconds(session.process.pid)
            if origin is None:
                origin = cpu
            else:
                counted += lines[known:]
            known = len(lines)
    return sum(int(n) for n, _ in counted), sum(float(s) for _, s in counted), cpu - origin


def frame_rate(counts):
    frames, seconds, cpu = counts
    return {"fps": frames / seconds, "cpu_ms_a_frame": 1000 * cpu / frames}


@contextlib.contextmanager
def side_by_side(server, programs, files, places, **env):
    """The programs' sessions in windows that do not overlap, each stopped
    (SIGSTOP) until its turn; all ended on the way out."""
    with contextlib.ExitStack() as stack:
        sessions = []
        for program, place in zip(programs, places):
            sessions.append(stack.enter_context(
                program.start(server, files, "-geometry", "800x600" + place, **env)))
            first_frame(sessions[-1])
            sessions[-1].process.send_signal(signal.SIGSTOP)
        yield sessions


def take_turns(sessions, rounds, work):
    """work(index, round) for each session in turn while the others are
    stopped; the order turns each round, so the machine's changing load falls
    on all alike."""
    for round_ in range(rounds):
        first = round_ % len(sessions)
        for index in list(range(first, len(sessions))) + list(range(first)):
            sessions[index].process.send_signal(signal.SIGCONT)
            work(index, round_)
            sessions[index].process.send_signal(signal.SIGSTOP)


def measure_frame_rate(server, programs, plan):
    """The shipped pair at 800x600, in turns; each program takes each place
    on the screen for a third of them."""
    totals = [(0, 0.0, 0.0)] * len(programs)

    def count(index, _):
        counts = frame_counts(sessions[index], TURN_SECONDS)
        totals[index] = tuple(map(sum, zip(totals[index], counts)))
    for phase in range(len(PLACES)):
        places = PLACES[phase:] + PLACES[:phase]
        with side_by_side(server, programs, SHIPPED, places, GLUT_FPS="100") as sessions:
            take_turns(sessions, plan["turns"] // len(PLACES), count)
            for session in sessions:
                press_escape(session)
    rates = {program.name: frame_rate(counts) for program, counts in zip(programs, totals)}
    for name, rate in rates.items():
        # Frames per CPU second against quadforge's: x1.0 is the same cost a frame.
        rate["quadforge_against_it"] = rate["cpu_ms_a_frame"] / rates["quadforge"]["cpu_ms_a_frame"]
    return rates


def measure_startup(server, programs, plan):
    """Exec to the first frame of the right colour in the window's centre."""
    times = {program.name: [] for program in programs}
    for run in range(plan["startups"]):
        for program in programs[::1 if run % 2 == 0 else -1]:
            with program.start(server, solid(FIRST)) as session:
                first_frame(session, FIRST)
                times[program.name].append(1000 * (time.perf_counter() - session.started))
                press_escape(session)
    return {name: statistics.median(values) for name, values in times.items()}


def measure_rebuilds_and_memory(server, programs, plan):
    """Both programs side by side, in turns of a block of rebuilds each, so
    both are timed under the same load; and their resident memory after a
    second of running, once lazy allocations are done, after start-up and
    after all the rebuilds."""
    latencies, resident = [[], []], [[], []]

    def settle(index, _):
        time.sleep(1.0)
        resident[index].append(resident_kib(sessions[index].process.pid))

    def block(index, round_):
        time.sleep(0.05)  # back in its stride first
        steps = range(round_ * BLOCK + 1, (round_ + 1) * BLOCK + 1)
        latencies[index] += rebuilds(sessions[index], steps)
    with side_by_side(server, programs, solid(FIRST), PLACES) as sessions:
        take_turns(sessions, 1, settle)
        take_turns(sessions, plan["rebuilds"] // BLOCK, block)
        take_turns(sessions, 1, settle)
        quadforge_out, baseline_out = (press_escape(session) for session in sessions)

    def baseline_ms(label):  # the baseline's own times, the start-up build's left out
        return statistics.median([float(line.split()[len(label.split())]) for line
                                  in baseline_out.splitlines() if line.startswith(label)][1:])
    names = [program.name for program in programs]
    return {"rebuilds": plan["rebuilds"],
            "key_to_pixels_ms": dict(zip(names, map(statistics.median, latencies))),
            "baseline_compile_link_ms": baseline_ms("compile+link"),
            "baseline_to_first_frame_ms": baseline_ms("first frame"),
            "resident_after_start_kib": {name: kib[0] for name, kib in zip(names, resident)},
            "growth_kib": {name: kib[1] - kib[0] for name, kib in zip(names, resident)},
            "quadforge_reloads_printed": quadforge_out.count("Reloading shaders.\n")}


@contextlib.contextmanager
def more_windows(server, count):
    """count mapped 10x10 windows of the harness's own client, stacked at the
    screen's corner below the programs started after them; destroyed on the
    way out."""
    windows = [server.x.create_window("bench filler", 10, 10) for _ in range(count)]
    try:
        yield
    finally:
        for window in windows:
            server.x.destroy_window(window)


def find_newer(session, older):
    """The session's window where the older window has its title: the search
    ends on the window on top, so on the newer once it shows."""
    def newer():
        window = session.server.x.find(session.title)
        return window if window != older else None
    session.window = wait_for(newer, 60, step=0.0005)
    if not session.window:
        raise RuntimeError(f"no second {session.title} window appeared")


def save_and_read(session, path, text, pattern, read):
    """Writes text to path; milliseconds from the file's close until read
    (the session's output so far) has one more match of pattern."""
    known = len(pattern.findall(read()))
    with open(path, "w") as file:
        file.write(text)
    began = time.perf_counter()
    if not wait_for(lambda: len(pattern.findall(read())) > known, 60, step=0.0002):
        raise RuntimeError(f"{session.title} never printed {pattern.pattern!r} after a save")
    return 1000 * (time.perf_counter() - began)


def measure_saves(server, quadforge, companion, plan):
    """A save through quadforge-watch against the s key pressed directly: from
    the end of the save (the file closed) or the key to the first frame of
    the new colour at the window's centre. The two run side by side, in
    alternate turns, so both are timed under the same load: on a display with
    no other windows and with EXTRA_WINDOWS more, made before the programs
    start, so the companion finds its window among them; in rounds, one
    display then the other, in turn, so a drifting load falls on both alike.
    Then as many saves with a syntax error, each to its message line on the
    companion's standard error, each followed by a save that fixes it, to
    quadforge's "Shader load successful." on standard output, so that every
    broken save makes a report of its own."""
    latencies = {extra: {"key_to_pixels_ms": [], "save_to_pixels_ms": [],
                         "broken_save_to_error_line_ms": [], "fixed_save_to_success_line_ms": []}
                 for extra in (0, EXTRA_WINDOWS)}
    success = re.compile(r"^Shader load successful\.$", re.M)
    for round_ in range(2 * plan["saves"] // SAVE_ROUND):
        extra = (0, EXTRA_WINDOWS, EXTRA_WINDOWS, 0)[round_ % 4]
        with contextlib.ExitStack() as stack:
            stack.enter_context(more_windows(server, extra))
            keyed = stack.enter_context(quadforge.start(server, solid(FIRST), "-geometry",
                                                        "800x600" + PLACES[0]))
            first_frame(keyed, FIRST)
            saved = stack.enter_context(companion.start(server, solid(FIRST), "-geometry",
                                                        "800x600" + PLACES[1]))
            find_newer(saved, keyed.window)
            first_frame(saved, FIRST)
            fragment = os.path.join(saved.folder, "resources", "full_screen_quad.frag")
            for i in range(1, SAVE_ROUND + 1):
                latencies[extra]["key_to_pixels_ms"].append(
                    rebuild(keyed, colour(i), solid(colour(i))["full_screen_quad.frag"]))
                with open(fragment, "w") as file:
                    file.write(solid(colour(i))["full_screen_quad.frag"])
                began = time.perf_counter()
                first_frame(saved, colour(i))
                latencies[extra]["save_to_pixels_ms"].append(1000 * (time.perf_counter() - began))
            for i in range(SAVE_ROUND + 1, 2 * SAVE_ROUND + 1):
                fixed = solid(colour(i))["full_screen_quad.frag"]
                latencies[extra]["broken_save_to_error_line_ms"].append(
                    save_and_read(saved, fragment, broken(fixed), ERROR_LINE, saved.stderr_text))
                latencies[extra]["fixed_save_to_success_line_ms"].append(save_and_read(
                    saved, fragment, fixed, success, lambda: saved.output_text(saved.stdout_file)))
                # The new program's first draw done, so the next save finds quadforge idle.
                first_frame(saved, colour(i))
            errors = ERROR_LINE.findall(saved.stderr_text())
            outputs = [press_escape(session) for session in (keyed, saved)]
        if [out.count("Reloading shaders.\n") for out in outputs] != [SAVE_ROUND, 3 * SAVE_ROUND]:
            raise RuntimeError("a key or a save gave other than one rebuild")
        if len(errors) != SAVE_ROUND or outputs[1].count("Shader load unsuccessful.") != SAVE_ROUND:
            raise RuntimeError("a broken save gave other than one failed build and one error line")
    return {"saves": plan["saves"], "settle_ms": SETTLE_MS, "displays": [
        {"extra_windows": extra, **{
            kind: {"median": statistics.median(values), "max": max(values)}
            for kind, values in kinds.items()}} for extra, kinds in latencies.items()]}


def measure_scaling(server, quadforge, plan):
    """quadforge alone: frame rate and rebuilds against window and shader size."""
    def point(files, args=(), presses=plan["presses"], lines=0):
        with quadforge.start(server, files, *args, GLUT_FPS="500") as session:
            first_frame(session)
            entry = frame_rate(frame_counts(session, plan["seconds"]))
            entry["rebuild_ms"] = statistics.median(rebuilds(session, range(1, presses + 1), lines))
            press_escape(session)
        return entry
    return {"window": [dict(point(SHIPPED, ("-geometry", f"{w}x{h}+140+140")), size=f"{w}x{h}",
                            pixels=w * h) for w, h in WINDOW_SIZES],
            "shader": [dict(point(solid(FIRST, lines), presses=presses, lines=lines), lines=lines)
                       for lines, presses in plan["shader_presses"].items()]}


def machine(server):
    version, _, renderer = server.run(server.probe).splitlines()[:3]
    lscpu = subprocess.run(["lscpu"], capture_output=True, text=True, check=False).stdout
    with open("/etc/os-release") as release:
        os_name = re.search(r'PRETTY_NAME="?([^"\n]*)', release.read())
    cpu = re.search(r"Model name:\s*(.*)", lscpu)
    return (f"{renderer}, OpenGL {version}; {cpu.group(1).strip() if cpu else 'CPU'}, "
            f"{os.cpu_count()} cores; {os_name.group(1) if os_name else ''}, Linux {platform.release()}")


REPORT_INTRO = """# Benchmark

Written by `bash bench/run.sh` (a full run; `--quick` writes `build/bench/report.md`
instead), on {date}, of commit {commit}. quadforge runs beside two baselines built from
`bench/baseline.cpp`, which make the same window request and draw the same quad with the
same shaders: **same frame** (clear, bind, draw, unbind, swap and one `glGetError`, as
quadforge's frame does, and nothing else: quadforge against it is what quadforge's own
code costs a frame) and **draw and swap** (the barest loop: what the frame quadforge is
defined to draw costs over the least one can draw). All run on Xvfb with Mesa's llvmpipe.
Frame rate is freeglut's own count (`GLUT_FPS`); the cost of a frame is the process's CPU
time over those frames, taken in turns while the others are stopped, so a busy machine
weighs on all alike. Start-up is exec to the first frame of the right colour; a rebuild
is the `s` key, or the end of a save through quadforge-watch, to the first frame of the
new colour at the window's centre, with no other windows on the display and with {extra:,}
small ones of another client; memory is VmRSS after start-up and after the rebuilds.
On a shared machine absolute rates vary from run to run by a third or more; the ratios,
taken in turns, vary less.

Machine: {machine}.
"""


def markdown_table(rows):
    head, *body = rows
    lines = ["| " + " | ".join(head) + " |", "| --- |" + " ---: |" * (len(head) - 1)]
    return "\n".join(lines + ["| " + " | ".join(row) + " |" for row in body]) + "\n"


def frame_table(rates):
    names = list(rates)
    return markdown_table(
        [["shipped pair, 800×600", *names],
         ["frames a second", *(f"{rates[n]['fps']:.0f}" for n in names)],
         ["CPU time a frame", *(f"{rates[n]['cpu_ms_a_frame']:.2f} ms" for n in names)],
         ["quadforge against it", "",
          *(f"×{rates[n]['quadforge_against_it']:.2f}" for n in names[1:])]])


def baseline_table(startup, rebuild_):
    """quadforge and the same frame: start-up, rebuilds and memory."""
    names = list(startup)

    def row(label, values, unit, form=".1f"):
        first, second = (values[n] for n in names)
        return [label, f"{first:,{form}} {unit}", f"{second:,{form}} {unit}",
                f"{first - second:+,{form}} {unit}"]
    return markdown_table(
        [["", *names, "difference"],
         row("start-up to first frame", startup, "ms"),
         row("rebuild, key to new pixels", rebuild_["key_to_pixels_ms"], "ms"),
         row("resident after start-up", rebuild_["resident_after_start_kib"], "KiB", "d"),
         row(f"growth over {rebuild_['rebuilds']:,} rebuilds", rebuild_["growth_kib"], "KiB",
             "d")])


def save_table(save):
    displays = save["displays"]

    def row(label, kind):
        return [label, *(f"{d[kind][stat]:.1f} ms" for d in displays
                         for stat in ("median", "max"))]
    return markdown_table(
        [[f"a save against the key, {save['saves']} of each",
          *(f"{heading}, {d['extra_windows']:,} more windows" for d in displays
            for heading in ("median", "maximum"))],
         row("`s` pressed in the window, to new pixels", "key_to_pixels_ms"),
         row("a save (the file closed), through quadforge-watch, to new pixels",
             "save_to_pixels_ms"),
         row("a save with a syntax error, through quadforge-watch, to its error line on"
             " standard error", "broken_save_to_error_line_ms"),
         row("the save that fixes it, to `Shader load successful.` on standard output",
             "fixed_save_to_success_line_ms"),
         [f"difference of the medians of the key and the save to new pixels; the settle"
          f" time is {save['settle_ms']} ms",
          *(cell for d in displays for cell in
            (f"{d['save_to_pixels_ms']['median'] - d['key_to_pixels_ms']['median']:+.1f} ms",
             ""))]])


def scaling_table(scaling):
    points = scaling["window"] + scaling["shader"]
    return markdown_table(
        [["quadforge alone", *(p.get("size") or f"{p['lines']:,}-line shader" for p in points)],
         ["frames a second", *(f"{p['fps']:.{0 if p['fps'] >= 10 else 2}f}" for p in points)],
         ["rebuild", *(f"{p['rebuild_ms']:,.0f} ms" for p in points)]])


def write_report(results, path, plot):
    """The report of a run, as Markdown: every figure as measured."""
    rebuild_ = results["rebuild"]
    parts = [REPORT_INTRO.format(**results, extra=EXTRA_WINDOWS),
             frame_table(results["frame_rate"]),
             baseline_table(results["startup_ms"], rebuild_),
             f"The baseline's own compile and link take {rebuild_['baseline_compile_link_ms']:.1f}"
             f" ms, and {rebuild_['baseline_to_first_frame_ms']:.0f} ms to the end of its next"
             " frame: a rebuild is mostly llvmpipe compiling the shaders at the first draw with"
             " them.\n",
             save_table(results["save"]) + f"\nThe saves are made in rounds of {SAVE_ROUND}, each"
             " by a new quadforge-watch, which looks for quadforge's window once, at its first"
             " save: that save's time includes the search among the other windows. After"
             f" them come {SAVE_ROUND} broken saves (a semicolon left out: one message from the"
             " driver), each followed by the save that fixes it, so every broken save makes a"
             " report of its own; the outputs are files the harness reads as they grow.\n",
             scaling_table(results["scaling"]),
             f"![Frame rate and rebuild latency against window size and shader size]({plot})\n"]
    with open(path, "w") as file:
        file.write("\n".join(parts))
    return "\n".join(parts[1:])


def benchmark(server, programs, companion, plan, out_dir):
    quadforge, same = programs[:2]
    results = {"machine": machine(server), "date": time.strftime("%Y-%m-%d"),
               "commit": subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                        capture_output=True, text=True).stdout.strip() or "-"}
    print(f"quadforge benchmark on Xvfb: {results['machine']}", file=sys.stderr, flush=True)
    results["frame_rate"] = measure_frame_rate(server, programs, plan)
    results["startup_ms"] = measure_startup(server, [quadforge, same], plan)
    results["rebuild"] = measure_rebuilds_and_memory(server, [quadforge, same], plan)
    results["scaling"] = measure_scaling(server, quadforge, plan)
    results["save"] = measure_saves(server, quadforge, companion, plan)
    with open(os.path.join(out_dir, "results.json"), "w") as file:
        json.dump(results, file, indent=2)
    for kind, key in (("window", "pixels"), ("shader", "lines")):
        with open(os.path.join(out_dir, f"scaling_{kind}.dat"), "w") as data:
            data.writelines(f"{e[key]} {e['fps']:.4f} {e['rebuild_ms']:.3f}\n"
                            for e in results["scaling"][kind])
    with open(os.path.join(out_dir, "bench.png"), "wb") as plot:
        subprocess.run(["gnuplot", "-e", f"data='{out_dir}'", os.path.join(ROOT, "bench", "plot.gp")],
                       stdout=plot, check=True)
    # A full run is the one the docs show; a quick one stays in the build.
    report_dir = os.path.join(ROOT, "docs") if plan is PLANS["full"] else out_dir
    if report_dir != out_dir:
        shutil.copy(os.path.join(out_dir, "bench.png"), report_dir)
    report = os.path.join(report_dir, "benchmark.md" if plan is PLANS["full"] else "report.md")
    print(results["machine"] + "\n\n" + write_report(results, report, "bench.png"))
    print(f"results: {out_dir}/results.json; report: {report}")


def soak(server, quadforge, presses):
    """Odd presses load a solid colour, even ones the shipped pair again, so
    every press changes the window and each rebuild is seen to land."""
    with quadforge.start(server, SHIPPED) as session:
        shipped, began, resident = first_frame(session), time.perf_counter(), {}
        for i in range(1, presses + 1):
            fragment = (solid(colour(i)) if i % 2 else SHIPPED)["full_screen_quad.frag"]
            rebuild(session, colour(i) if i % 2 else shipped, fragment)
            if i in (SOAK_SETTLED_AFTER, presses):
                time.sleep(0.5)
                resident[i] = resident_kib(session.process.pid)
        seconds, out = time.perf_counter() - began, press_escape(session)
    lines = ("Reloading shaders.\n", "Shader load successful.\n", "Shader load unsuccessful.")
    counts = [out.count(line) for line in lines]
    growth = resident[presses] - resident[SOAK_SETTLED_AFTER]
    print(f"{presses} presses in {seconds:.1f} s, each shown; exit status 0 on Esc; printed "
          + ", ".join(f"{line.strip()!r} {count} times" for line, count in zip(lines, counts))
          + f"\nVmRSS after press {SOAK_SETTLED_AFTER}: {resident[SOAK_SETTLED_AFTER]} KiB, after"
          f" {presses}: {resident[presses]} KiB, {growth:+d} KiB (limit {SOAK_LIMIT_KIB} KiB)")
    if counts != [presses, presses + 1, 0] or growth > SOAK_LIMIT_KIB:
        raise RuntimeError("soak failed")
    print("soak: passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds and rebuilds, a few minutes")
    parser.add_argument("--soak", action="store_true", help="only the soak check")
    parser.add_argument("--presses", type=int, default=1000, help="presses of the soak check")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    baseline = os.path.join(args.build_dir, "bench", "quadforge_baseline")
    programs = [Program("quadforge", os.path.join(args.build_dir, "quadforge")),
                Program("same frame", baseline, title="quadforge_baseline"),
                Program("draw and swap", baseline, ["--bare"], title="quadforge_bare")]
    companion = Program("quadforge-watch", os.path.join(args.build_dir, "quadforge-watch"))
    try:
        with XServer(os.path.join(args.build_dir, "gl_probe")) as server:
            if args.soak:
                soak(server, programs[0], args.presses)
            else:
                benchmark(server, programs, companion, PLANS["quick" if args.quick else "full"],
                          os.path.join(args.build_dir, "bench"))
    except RuntimeError as error:
        sys.exit(f"bench: {error}")


if __name__ == "__main__":
    main()

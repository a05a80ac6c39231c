#!/usr/bin/env python3
"""Prints the benchmark's one table from Google Benchmark's JSON output (run with repetitions).

Each cell is the median time of an operation for a store at a size, then its ratio to the floor
(read(2) of the store's file for an open, a durable write of as many bytes for a set) and to the
fastest peer at the same operation and size, all from the same run. Then the targets, met or not.
Usage: table.py RESULTS.json [MACHINE-LINE]
"""
import json
import sys

SIZES = ["100", "10000", "200000"]
OPERATIONS = ["open", "get_hit", "get_miss", "set_existing", "set_new", "batch"]
FLOOR_OF = {"open": "floor_read", "set_existing": "floor_write", "set_new": "floor_write",
            "batch": "floor_write"}
SAVE_PARTS = ["lock", "change_check", "read_back_stamp", "written_check"]
# The file format each store reads, which picks its floor.
FORMAT_OF = {"qsettings": "ini", "gkeyfile": "keyfile"}
DURABLE_PEERS = ["gkeyfile", "qsettings"]  # the peers that save durably by themselves
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


PROTOTYPES = ["compact_tree"]  # measured beside Vantry, but neither Vantry nor a peer


def is_peer(store):
    return not store.startswith("vantry") and store not in PROTOTYPES


def load(path):
    """(operation, store, size) -> median nanoseconds, and store -> memory counters."""
    with open(path) as f:
        data = json.load(f)
    times, memory = {}, {}
    for run in data["benchmarks"]:
        parts = run["run_name"].split("/")
        operation, store, size = parts[0], parts[1], parts[2]
        if operation == "rss":
            if "peak_rss_bytes" in run:
                memory[store] = run
            continue
        if run.get("aggregate_name") == "median" and "error_occurred" not in run:
            times[(operation, store, size)] = run["real_time"] * UNIT_NS[run["time_unit"]]
    return times, memory


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def show_ratio(value, base):
    return f"{value / base:.2f}" if value is not None and base else "–"


def main():
    times, memory = load(sys.argv[1])
    if len(sys.argv) > 2:
        print(sys.argv[2] + "\n")
    # The C++ class, then as clients call, then the C++ library.
    paths = ["vantry", "vantry_vtable", "vantry_invoke", "vantry_direct"]
    stores = sorted({s for (o, s, _) in times if o in OPERATIONS},
                    key=lambda s: (is_peer(s), paths.index(s) if s in paths else len(paths), s))
    peers = [s for s in stores if is_peer(s)]

    def fastest_peer(operation, size):
        found = [times[(operation, p, size)] for p in peers if (operation, p, size) in times]
        return min(found) if found else None

    def floor(operation, store, size):
        if operation not in FLOOR_OF:
            return None
        return times.get((FLOOR_OF[operation], FORMAT_OF.get(store, "xml"), size))

    header = "| operation | store |" + "".join(f" N={n} | ×floor | ×peer |" for n in SIZES)
    print(header)
    print("|" + "---|" * (2 + 3 * len(SIZES)))
    for operation in OPERATIONS:
        for store in stores:
            cells = []
            for size in SIZES:
                t = times.get((operation, store, size))
                cells += [show_time(t) if t else "–", show_ratio(t, floor(operation, store, size)),
                          show_ratio(t, fastest_peer(operation, size))]
            print(f"| {operation} | {store} | " + " | ".join(cells) + " |")
        if operation == "open":
            cells = []
            for size in SIZES:
                t = times.get(("floor_parse", "xml", size))
                cells += [show_time(t) if t else "–", show_ratio(t, floor(operation, "", size)),
                          show_ratio(t, fastest_peer(operation, size))]
            print(f"| open | parse floor (libxml2, no tree) | " + " | ".join(cells) + " |")
        if operation in FLOOR_OF:
            for fmt in ("xml", "ini", "keyfile"):
                cells = []
                for size in SIZES:
                    t = times.get((FLOOR_OF[operation], fmt, size))
                    cells += [show_time(t) if t else "–", "1.00" if t else "–", "–"]
                print(f"| {operation} | floor ({fmt}) | " + " | ".join(cells) + " |")
    memory_peers = [memory[p]["peak_rss_bytes"] for p in peers if p in memory]
    for kind, label in (("peak_rss_bytes", "peak RSS at"), ("retained_rss_bytes", "RSS after")):
        for store in stores:
            if store not in memory:
                continue
            m = memory[store]
            smallest = min(memory[p][kind] for p in peers if p in memory) if memory_peers else None
            cells = ["–"] * 3 * (len(SIZES) - 1) + [f"{m[kind] / 2**20:.1f} MiB",
                                                     show_ratio(m[kind], m["file_bytes"]),
                                                     show_ratio(m[kind], smallest)]
            print(f"| {label} open | {store} | " + " | ".join(cells) + " |")
    print("\n(×floor for memory: over the file's size. ×peer: over the fastest or smallest peer.)")
    conversions = times.get(("conversions", "vantry_vtable", "0"))
    if conversions:
        print(f"(The text conversions of one GetSetting by vtable, client and object sides: "
              f"{show_time(conversions)}.)")
    parts = [(p, [times.get(("save_part", p, n)) for n in SIZES]) for p in SAVE_PARTS]
    if any(t for _, row in parts for t in row):
        print("\n(The parts of a save that keep writers apart, alone: " + "; ".join(
            f"{p} " + " / ".join(show_time(t) if t else "–" for t in row) for p, row in parts) +
            " at N = " + " / ".join(SIZES) + "; written_check is what the first save after a"
            " load reads back, later saves check only the elements they changed.)")
    print_targets(times, memory, peers)


def print_targets(times, memory, peers):
    """The store's targets, each with the figures it was judged on."""
    results = []

    def check(label, value, bound, within=None):
        """Met when value < bound ("faster than"), or value <= within x bound."""
        if value is None or bound is None:
            results.append(f"- [ ] {label}: not measured")
            return
        limit = bound * within if within else bound
        met = value <= limit if within else value < limit
        results.append(f"- [{'x' if met else ' '}] {label}: {show_time(value)} vs {show_time(limit)}")

    v = "vantry"
    for operation in ("get_hit", "get_miss"):
        for size in SIZES:
            found = [times[(operation, p, size)] for p in peers if (operation, p, size) in times]
            check(f"{operation} N={size} faster than the fastest peer",
                  times.get((operation, v, size)), min(found) if found else None)
    for operation in ("set_existing", "set_new"):
        for size in SIZES[1:]:
            t = times.get((operation, v, size))
            check(f"{operation} N={size} within 1.5x of its floor", t,
                  times.get(("floor_write", "xml", size)), 1.5)
            found = [times[(operation, p, size)] for p in DURABLE_PEERS if (operation, p, size) in times]
            check(f"{operation} N={size} faster than GKeyFile and QSettings", t,
                  min(found) if found else None)
    for size in SIZES:
        t = times.get(("open", v, size))
        check(f"open N={size} within 1.2x of libxml2's parse", t,
              times.get(("open", "libxml2", size)), 1.2)
        check(f"open N={size} faster than Boost.PropertyTree", t,
              times.get(("open", "boost_ptree", size)))
    check("conversions of one GetSetting by vtable, both sides together, at most 250 ns",
          times.get(("conversions", "vantry_vtable", "0")), 250.0, 1.0)
    for operation in ("get_hit", "get_miss", "set_existing", "set_new"):
        for size in SIZES:
            vtable = times.get((operation, "vantry_vtable", size))
            if vtable is None:
                continue
            check(f"{operation} N={size} vtable within 2x of direct", vtable,
                  times.get((operation, v, size)), 2.0)
            check(f"{operation} N={size} Invoke within 1.5x of vtable",
                  times.get((operation, "vantry_invoke", size)), vtable, 1.5)
    # A batch of 200 sets then one save, against one durable save of the same file; the batches
    # of GKeyFile and QSettings beside it.
    for store in (v, "vantry_direct"):
        for size in SIZES:
            peers_batch = ", ".join(
                f"{p} {show_time(times[('batch', p, size)])}" for p in DURABLE_PEERS
                if ("batch", p, size) in times)
            check(f"batch {store} N={size} within 1.2x of one durable save ({peers_batch})",
                  times.get(("batch", store, size)), times.get(("set_existing", v, size)), 1.2)
    # The parts of a save that keep writers apart are reported, at the smallest and largest N.
    for size in (SIZES[0], SIZES[-1]):
        lock, change = (times.get(("save_part", p, size)) for p in ("lock", "change_check"))
        measured = lock is not None and change is not None
        figures = f"lock {show_time(lock)}, change check {show_time(change)}" if measured else \
            "not measured"
        results.append(f"- [{'x' if measured else ' '}] cost of the save lock and change check "
                       f"reported at N={size}: {figures}")
    if v in memory and "libxml2" in memory:
        peak = memory[v]["peak_rss_bytes"]
        document = memory["libxml2"]["retained_rss_bytes"]
        met = peak <= 1.3 * document
        results.append(f"- [{'x' if met else ' '}] peak RSS after open within 1.3x of libxml2's "
                       f"document alone: {peak / 2**20:.1f} MiB vs {1.3 * document / 2**20:.1f} MiB")
    print("\nTargets:")
    print("\n".join(results))


if __name__ == "__main__":
    main()

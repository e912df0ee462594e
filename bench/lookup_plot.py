"""lookup.png: the lookup's cost against the number of names, beside one pass over the
memory the scan reads and a std::unordered_set (matplotlib)."""


def draw(out, lookup):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plot
    figure, axes = plot.subplots(figsize=(7, 4.5), dpi=110)
    for case, label, style in (("ScanMissNewNames", "scan, a miss on a new name each call", "o-"),
                               ("ScanMiss", "scan, a miss on one name again and again", "o-."),
                               ("PassOverTheScannedMemory", "one pass over the memory the scan reads", "s--"),
                               ("UnorderedSetMiss", "std::unordered_set, a miss (peer, not a goal)", "^:")):
        counts = sorted(lookup[case])
        axes.plot(counts, [lookup[case][count] for count in counts], style, label=label)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("names in the list")
    axes.set_ylabel("time per lookup (microseconds)")
    axes.set_title("Lookup cost against the number of names")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(f"{out}/lookup.png")

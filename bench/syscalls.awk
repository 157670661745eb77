# Counts the system calls between the benchmark's marks in the output of
# `strace -f -s 200 -o FILE korvane_link_bench --syscalls` (see
# syscall_window.h) and prints, for each figure, the calls per request of
# the caller's side: every thread but the peer's.
#
# A call that blocks shows as "<unfinished ...>" and later "<... resumed>";
# only the first line counts. Signals and exits are not calls.

function flush(   name, n, i, j, t, names, line) {
    # The calls by name, most frequent first (a plain insertion sort: POSIX awk).
    n = 0
    for (name in count) names[++n] = name
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && count[names[j]] > count[names[j - 1]]; j--) {
            t = names[j]; names[j] = names[j - 1]; names[j - 1] = t
        }
    line = ""
    for (i = 1; i <= n; i++)
        if (count[names[i]] / requests >= 0.05)
            line = line (line == "" ? "" : ", ") sprintf("%s %.1f", names[i], count[names[i]] / requests)
    printf "  %-18s %5.1f system calls per request   (%s)\n", label, total / requests, line
}

/write\(-1, "bench-window begin / {
    match($0, /bench-window begin [^ ]+ requests=[0-9]+ peers=[0-9,]*/)
    split(substr($0, RSTART, RLENGTH), f, " ")
    label = f[3]
    requests = substr(f[4], 10) + 0
    delete peer
    split(substr(f[5], 7), ids, ",")
    for (i in ids) peer[ids[i]] = 1
    delete count
    total = 0
    inside = 1
    next
}
/write\(-1, "bench-window end/ {
    if (inside && requests > 0) flush()
    inside = 0
    next
}
inside {
    if ($1 in peer) next
    if ($2 ~ /^<\.\.\./ || $2 ~ /^(\+\+\+|---)/) next
    name = $2
    sub(/\(.*/, "", name)
    count[name]++
    total++
}

// Map-compile benchmark: compiles a generated map of N rooms (the one
// `vendril-kit genmap bench N` writes) on one thread and on every
// processor, and prints the median time of the visibility pass and of the
// whole compile. Then it measures how conservative the visible sets are:
// for every pair of clusters marked visible, random lines between points of
// the two leaves are traced until one is clear. A pair no line was found
// for is counted as probably hidden, so the share of such pairs is an upper
// bound of how much the sets overstate what can be seen.
//
//   bench_kit_vis [--rooms N] [--runs N] [--tries N] [--samples N] [--bsp FILE]
//
// --bsp measures the visible sets of a map compiled before, and nothing else.
#include "kit/kit_bsp_file.h"
#include "kit/kit_file.h"
#include "kit/kit_genmap.h"
#include "kit/kit_map_compile.h"
#include "kit/kit_map_source.h"
#include "kit/kit_parallel.h"
#include "kit/kit_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
    int rooms = 400;
    int runs = 5;
    int tries = 64; // lines traced per marked pair before calling it hidden
    int samples = 1;
    const char *bsp = nullptr; // a compiled map to measure instead
};

bool parse_options(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--bsp") && i + 1 < argc) {
            o.bsp = argv[++i];
            continue;
        }
        int *target = !std::strcmp(argv[i], "--rooms")     ? &o.rooms
                      : !std::strcmp(argv[i], "--runs")    ? &o.runs
                      : !std::strcmp(argv[i], "--tries")   ? &o.tries
                      : !std::strcmp(argv[i], "--samples") ? &o.samples
                                                           : nullptr;
        if (!target || i + 1 >= argc || (*target = std::atoi(argv[++i])) < 1)
            return false;
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Measured {
    double vis = 0, total = 0;
    kit::CompileStats stats;
    kit::Bytes file;
};

Measured compile_runs(const kit::MapSource &source, const Options &o, int threads)
{
    std::vector<double> vis, total;
    Measured m;
    for (int r = 0; r < o.runs; r++) {
        kit::CompileOptions options;
        options.threads = threads;
        options.samples = o.samples;
        std::string error;
        if (!kit::map_compile(source, options, m.file, m.stats, error)) {
            std::fprintf(stderr, "bench_kit_vis: %s\n", error.c_str());
            std::exit(1);
        }
        vis.push_back(m.stats.seconds_vis);
        total.push_back(m.stats.seconds_total);
    }
    m.vis = median(vis);
    m.total = median(total);
    return m;
}

// The marked pairs (a below b) for which no clear line was found.
void measure_conservative(const kit::BspData &d, int tries, long &marked, long &unconfirmed)
{
    const int clusters = kit::bsp_cluster_count(d);
    std::vector<std::vector<int>> leaves_of(clusters);
    for (int l : kit::bsp_model_leaves(d, 0))
        if (d.leaves[l].cluster >= 0 && d.leaves[l].cluster < clusters)
            leaves_of[d.leaves[l].cluster].push_back(l);
    std::atomic<long> total{0}, missing{0};
    struct Scratch {
        std::vector<std::uint8_t> row;
    };
    kit::parallel_for<Scratch>(clusters, 0, [&](int a, Scratch &s) {
        if (!kit::bsp_cluster_row(d, a, s.row) || leaves_of[a].empty())
            return;
        std::mt19937 rng(static_cast<unsigned>(a) * 7919u + 17u);
        auto point_in = [&](int leaf) {
            const kit::BspLeaf &l = d.leaves[leaf];
            kit::Vec3 p;
            for (int k = 0; k < 3; k++)
                p[k] = std::uniform_real_distribution<double>(l.mins[k] + 0.01, l.maxs[k] - 0.01)(rng);
            return p;
        };
        long here = 0, lost = 0;
        for (int b = a + 1; b < clusters; b++) {
            if (!((s.row[b >> 3] >> (b & 7)) & 1) || leaves_of[b].empty())
                continue;
            here++;
            bool seen = false;
            for (int t = 0; t < tries && !seen; t++) {
                const int la = leaves_of[a][rng() % leaves_of[a].size()];
                const int lb = leaves_of[b][rng() % leaves_of[b].size()];
                seen = !kit::trace_segment(d, d.models[0].head_node, point_in(la), point_in(lb)).solid;
            }
            lost += !seen;
        }
        total += here;
        missing += lost;
    });
    marked = total;
    unconfirmed = missing;
}

void report_conservative(const kit::BspData &d, int tries)
{
    const int clusters = kit::bsp_cluster_count(d);
    long marked = 0, unconfirmed = 0, rows = 0;
    std::vector<std::uint8_t> row;
    for (int c = 0; c < clusters; c++)
        if (kit::bsp_cluster_row(d, c, row))
            for (std::uint8_t b : row)
                rows += __builtin_popcount(b);
    measure_conservative(d, tries, marked, unconfirmed);
    std::printf("%d clusters, %.2f clusters visible on average\n", clusters,
                clusters ? static_cast<double>(rows) / clusters : 0.0);
    std::printf("%ld pairs marked visible, %ld without a clear line in %d tries: %.2f %% conservative at most\n",
                marked, unconfirmed, tries, marked ? 100.0 * unconfirmed / marked : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse_options(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_kit_vis [--rooms N] [--runs N] [--tries N] [--samples N] [--bsp FILE]\n");
        return 2;
    }
    if (o.bsp) {
        kit::Bytes file;
        kit::BspData d;
        std::string error;
        if (!kit::file_read(o.bsp, file, error) || !kit::bsp_read(file, d, nullptr)) {
            std::fprintf(stderr, "bench_kit_vis: cannot read %s %s\n", o.bsp, error.c_str());
            return 1;
        }
        report_conservative(d, o.tries);
        return 0;
    }
    kit::MapSource source;
    std::string error;
    if (!kit::map_parse(kit::genmap_bench(o.rooms), "bench.map", source, error)) {
        std::fprintf(stderr, "bench_kit_vis: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d rooms, %d runs each, lighting with %d sample(s) a luxel\n", o.rooms, o.runs, o.samples);
    Measured last;
    for (int threads : {1, 0}) {
        last = compile_runs(source, o, threads);
        std::printf("%-12s visibility median %7.3f s   total median %7.3f s\n",
                    threads == 1 ? "1 thread" : (std::to_string(kit::parallel_threads(0)) + " threads").c_str(),
                    last.vis, last.total);
    }
    kit::BspData d;
    if (!kit::bsp_read(last.file, d, nullptr)) {
        std::fprintf(stderr, "bench_kit_vis: the compiled map does not read back\n");
        return 1;
    }
    std::printf("%d portals\n", last.stats.portals);
    report_conservative(d, o.tries);
    return 0;
}

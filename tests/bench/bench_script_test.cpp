// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// scripts/bench's command line and what it makes of figures: the help and the usage errors, saved
// runs read back, written, compared and drawn. These run no benchmark; one short run of the
// one-shot programs' case (on the host build only) checks the JSON of a real run.
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "harness_config.h"

namespace {

using namespace std::chrono_literals;

// Runs scripts/bench as a child process and judges it from outside: exit status, the two output
// streams and the files it leaves. The fixture gives a test its own folder, which serves both as
// the script's TMPDIR and as the place for input and output files. Most tests past the command
// line ones write a made-up run with saved_run, feed it back through --from, and so know every
// number the script should print. JSON that the script wrote is read through jq into a map by
// figures_of, while printed text is cut up by lines_of.
class BenchScript : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so no test sees another's leftovers. Files
    // that a test puts here must not be named bench.*, or no_work_left would take them for the
    // script's.
    harness::TempDir tmp;

    // The default limit suits calls that measure nothing; the one test that runs benchmarks passes
    // a longer one.
    harness::Result bench(const std::vector<std::string> &args, std::chrono::milliseconds timeout = 60s) const {
        harness::Options o;
        // The script's work folder goes under the test's own, where a test can see what it left.
        o.env = {"TMPDIR=" + tmp.path()};
        o.timeout = timeout;
        return harness::run_host(harness::source_path("scripts/bench"), args, o);
    }

    // What the script left in TMPDIR: its work folders are named bench.*.
    bool no_work_left() const {
        // With -mindepth 1 the folder itself is not matched, whatever its own name; empty output
        // means that nothing was left at any depth below it.
        return harness::run_host("/usr/bin/find", {tmp.path(), "-mindepth", "1", "-name", "bench.*"}).out.empty();
    }

    // A saved run of two targets' round trips and one nvram figure.
    std::string saved_run(const std::string &name, double rtt1, double rtt127) const {
        // snprintf cuts what does not fit, which would leave broken JSON, so the buffer must grow
        // with the text. The spreads are fixed whatever medians are passed: 8 for the first figure
        // lies below its min of 9. The ratio is derived, 12.5 / 10 giving 1.25, so rtt1 must not
        // be zero. The doubled percent sign comes out as one in the label.
        char text[2048];
        std::snprintf(text, sizeof text, R"({"run": {"date": "2026-12-01T10:00:00Z", "commit": "abc1234",
  "machine": "x86_64", "cores": 4, "targets": ["host"], "groups": ["rtt", "tools"], "quick": false},
 "figures": [
  {"name": "host.rtt.zavbusd.1", "target": "host", "group": "rtt/zavbusd", "x": 1, "unit": "us",
   "median": %g, "min": 9, "max": 12, "baseline": null, "ratio": null, "label": "zavbusd, 1 other peer"},
  {"name": "host.rtt.zavbusd.127", "target": "host", "group": "rtt/zavbusd", "x": 127, "unit": "us",
   "median": %g, "min": 10, "max": 14, "baseline": "host.rtt.zavbusd.1", "ratio": %.2f,
   "label": "zavbusd, 127 other peers"},
  {"name": "host.nvram.get.50", "target": "host", "group": "nvram/get", "x": 50, "unit": "us",
   "median": 250, "min": 240, "max": 300, "baseline": null, "ratio": null, "label": "nvram get, store 50 %% full"}
 ]})",
                      rtt1, rtt127, rtt127 / rtt1);
        const std::string path = tmp.file(name);
        harness::write_file(path, text);
        return path;
    }
};

// getline takes the newline away and a final one adds no empty entry: "a" and "a\n" both give one
// line, an empty text gives none. A blank line in the middle is kept and counted.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The figures of a JSON file as jq reads them: name -> {median, min, max, baseline, ratio}.
struct Figure {
    double median, min, max;
    // Empty when the JSON has null, that is, when the figure is compared with nothing.
    std::string baseline;
    // Kept as text, so that a test can check the digits as written and tell a missing ratio from a
    // number.
    std::string ratio;
};

// Null becomes "-" in the jq filter because the fields are split on whitespace, where an empty one
// would vanish and shift those after it. The nvram figure of saved_run arrives as
// host.nvram.get.50, 250, 240, 300, -, - and ends with both strings empty. Names must hold no
// spaces.
std::map<std::string, Figure> figures_of(const std::string &json) {
    const harness::Result r = harness::run_host(
        "/usr/bin/jq", {"-r", ".figures[] | [.name, .median, .min, .max, .baseline // \"-\", .ratio // \"-\"] | @tsv",
                        json});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
    // returns a map cannot do.
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Figure> out;
    for (const std::string &line : lines_of(r.out)) {
        std::istringstream f(line);
        std::string name, base, ratio;
        Figure fig{};
        f >> name >> fig.median >> fig.min >> fig.max >> base >> ratio;
        fig.baseline = base == "-" ? "" : base;
        fig.ratio = ratio == "-" ? "" : ratio;
        // Two figures of one name collapse into one entry, which the callers notice as a size
        // below the one they expect.
        out[name] = fig;
    }
    return out;
}

TEST_F(BenchScript, HelpIsPrintedOnStandardOutputAndNothingIsDone) {
    // Help is asked for alone and after other options, since it must win over a run that those
    // options would otherwise start.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--target", "mips", "--help"}, {"--quick", "-h"}}) {
        const harness::Result r = bench(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        // rfind with position 0 can match only at the very start, so this is a starts-with test;
        // the same form is used for the error texts and the PNG file below.
        EXPECT_EQ(r.out.rfind("Benchmarks of cost and growth", 0), 0u) << r.out;
        for (const char *option : {"--target", "--quick", "--only", "--json FILE", "--plot FILE", "--compare FILE",
                                   "--from FILE"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_EQ(r.out.find("set -u"), std::string::npos) << "the help runs into the script's code";
        EXPECT_TRUE(no_work_left());
    }
}

TEST_F(BenchScript, AMistakeGivesOneLineOnStandardErrorAndStatus2) {
    // begins is a prefix, so the rest of the line may change without touching the table. Each case
    // needs at least one argument, because args[0] names it in the failure messages.
    const struct {
        std::vector<std::string> args;
        const char *begins;
    } cases[] = {
        {{"--bogus"}, "usage: scripts/bench [--target host|mips|all]"},
        {{"all"}, "usage: scripts/bench"},
        {{"--target"}, "usage: scripts/bench"},
        {{"--target", "sparc"}, "usage: scripts/bench"},
        {{"--target=sparc"}, "usage: scripts/bench"},
        {{"--json"}, "usage: scripts/bench"},
        {{"--only", "rtt,nosuch"}, "scripts/bench: no group nosuch"},
        {{"--plot", "curves.pdf"}, "scripts/bench: --plot takes FILE.svg or FILE.png"},
        {{"--compare", "/nonexistent/run.json"}, "scripts/bench: cannot read /nonexistent/run.json"},
    };
    for (const auto &c : cases) {
        const harness::Result r = bench(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        // Fatal, since the text is compared next; the count also fails when a shell or tool
        // message slips out beside the script's own line.
        ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind(c.begins, 0), 0u) << r.err;
        EXPECT_TRUE(no_work_left());
    }
}

TEST_F(BenchScript, ASavedRunIsWrittenAgainWithEveryFigureAndItsBaseline) {
    const std::string saved = saved_run("a.json", 10, 12.5);
    const std::string again = tmp.file("again.json");
    const harness::Result r = bench({"--from", saved, "--json", again});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 figures written to " + again), std::string::npos) << r.out;
    // Printed as a run prints them: label, median, unit, spread, ratio.
    EXPECT_NE(r.out.find("zavbusd, 127 other peers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("12.50 us        (10..14)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ratio 1.25"), std::string::npos) << r.out;
    // Without this flag the checks inside the loop would pass unnoticed if the figure's line were
    // not printed at all.
    bool nvramShown = false;
    // The absence of a ratio has to be checked on the figure's own line, because the 127-peer line
    // in the same output does have one.
    for (const std::string &line : lines_of(r.out))
        if (line.find("nvram get, store 50 % full") != std::string::npos) {
            nvramShown = true;
            EXPECT_NE(line.find(" 250 us        (240..300)"), std::string::npos) << line;
            EXPECT_EQ(line.find("ratio"), std::string::npos) << "a figure without a baseline has no ratio: " << line;
        }
    EXPECT_TRUE(nvramShown) << r.out;
    const auto figs = figures_of(again);
    ASSERT_EQ(figs.size(), 3u);
    EXPECT_EQ(figs.at("host.rtt.zavbusd.127").baseline, "host.rtt.zavbusd.1");
    EXPECT_EQ(figs.at("host.rtt.zavbusd.127").ratio, "1.25");
    EXPECT_EQ(figs.at("host.rtt.zavbusd.127").max, 14);
    EXPECT_EQ(figs.at("host.nvram.get.50").min, 240);
    EXPECT_EQ(figs.at("host.nvram.get.50").baseline, "");
    const harness::Result run = harness::run_host("/usr/bin/jq", {"-r", ".run.commit + \" \" + .run.date", again});
    EXPECT_EQ(run.out, "abc1234 2026-12-01T10:00:00Z\n") << "the saved run's own description is kept";
}

TEST_F(BenchScript, CompareSetsEachFigureBesideTheSavedOne) {
    const std::string now = saved_run("now.json", 10, 12.5);
    // The medians are chosen for exact quotients of now by before: 10 / 8 = 1.25 and 12.5 / 25 =
    // 0.50. Renaming the third figure in this file only leaves one figure on each side that the
    // other lacks, so three and three figures make four rows.
    const std::string before = saved_run("before.json", 8, 25);
    // A figure that only the saved run has is listed too.
    harness::write_file(before, harness::read_file(before).replace(harness::read_file(before).find("host.nvram.get.50"),
                                                                   17, "host.nvram.get.99"));
    const harness::Result r = bench({"--from", now, "--compare", before});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("== compared with " + before + " (the run of 2026-12-01T10:00:00Z, abc1234)"),
              std::string::npos)
        << r.out;
    // A row is the name, then the current median, the saved one, the unit and the quotient, with
    // "-" for what a side lacks. A figure found only in the saved run ends after its saved median.
    const struct {
        const char *name;
        const char *row;
    } rows[] = {
        {"host.rtt.zavbusd.1", "10 8 us 1.25"},
        {"host.rtt.zavbusd.127", "12.50 25 us 0.50"},
        {"host.nvram.get.50", "250 - us -"},
        {"host.nvram.get.99", "- 250"},
    };
    for (const auto &row : rows) {
        bool found = false;
        for (const std::string &line : lines_of(r.out)) {
            // Splitting into words and joining them with single spaces drops the column padding,
            // so the widths of the table may change freely.
            std::istringstream words(line);
            std::string name, word, rest;
            words >> name;
            while (words >> word)
                rest += (rest.empty() ? "" : " ") + word;
            // The whole first word is compared, so host.rtt.zavbusd.1 does not also pick up the
            // row of host.rtt.zavbusd.127. The loop goes on after a match, so a repeated row is
            // checked too.
            if (name == row.name) {
                found = true;
                EXPECT_EQ(rest, row.row) << line;
            }
        }
        EXPECT_TRUE(found) << row.name << " in\n" << r.out;
    }
}

TEST_F(BenchScript, AFileThatIsNoSavedRunIsRefused) {
    const std::string junk = tmp.file("junk.json");
    harness::write_file(junk, "median 12 us\n");
    const harness::Result r = bench({"--from", junk});
    // Unusable content ends with 1, unlike the 2 of the command line mistakes above. The message
    // is looked for anywhere in standard error, so other lines may stand beside it.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("scripts/bench: " + junk + " is not a saved run"), std::string::npos) << r.err;
}

TEST_F(BenchScript, TheGrowthCurvesAreDrawnAsSvgOrPng) {
    const std::string saved = saved_run("a.json", 10, 12.5);
    const harness::Result svg = bench({"--from", saved, "--plot", tmp.file("curves.svg")});
    ASSERT_EQ(svg.status, 0) << svg.out << svg.err;
    const std::string drawing = harness::read_file(tmp.file("curves.svg"));
    EXPECT_NE(drawing.find("<svg"), std::string::npos);
    // The nvram panel is expected although the saved run has a single point for it, at 50.
    for (const char *text : {"bus round trip", "other peers joined", "host zavbusd", "nvram, store filled"})
        EXPECT_NE(drawing.find(text), std::string::npos) << text;
    EXPECT_EQ(drawing.find("calflash record"), std::string::npos) << "a panel without figures is drawn";

    const harness::Result png = bench({"--from", saved, "--plot", tmp.file("curves.png")});
    ASSERT_EQ(png.status, 0) << png.out << png.err;
    // These are the first six bytes of the PNG signature, enough to tell a real image from SVG
    // text saved under a .png name.
    EXPECT_EQ(harness::read_file(tmp.file("curves.png")).rfind("\x89PNG\r\n", 0), 0u);
}

#ifdef GW_BENCH_QUICK_RUN
// A real run, short, of the one group that starts no daemon: every figure of it is in the JSON,
// each median within its spread and each ratio that of the medians.
TEST_F(BenchScript, AQuickRunWritesEveryFigureWithItsSpreadAndRatio) {
    const std::string json = tmp.file("run.json");
    const harness::Result r = bench({"--quick", "--only", "tools", "--json", json}, 280s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto figs = figures_of(json);
    // Every figure the group must yield, with its baseline, or an empty string for none. Equal
    // sizes here and each name found below together prove that the run wrote no figure beyond
    // these.
    const std::map<std::string, std::string> baselines = {
        {"host.start.nop", ""},
        {"host.nvram.get.1", ""},
        {"host.nvram.get.50", "host.nvram.get.1"},
        {"host.nvram.get.100", "host.nvram.get.1"},
        {"host.nvram.set.1", ""},
        {"host.nvram.set.50", "host.nvram.set.1"},
        {"host.nvram.set.100", "host.nvram.set.1"},
        {"host.calflash.1", ""},
        {"host.calflash.399", "host.calflash.1"},
    };
    ASSERT_EQ(figs.size(), baselines.size()) << harness::read_file(json);
    for (const auto &[name, base] : baselines) {
        // Fatal, because at() throws for a missing name. A baseline sorts before the figures that
        // refer to it, as .1 comes before .100 and .50, so it has been checked by the time it is
        // looked up.
        ASSERT_TRUE(figs.count(name)) << name;
        const Figure &f = figs.at(name);
        EXPECT_LE(f.min, f.median) << name;
        EXPECT_LE(f.median, f.max) << name;
        EXPECT_EQ(f.baseline, base) << name;
        if (base.empty()) {
            EXPECT_EQ(f.ratio, "") << name;
            continue;
        }
        const double want = f.median / figs.at(base).median;
        // A ratio rounded to two decimals may be off by 0.005: medians of 13.337 and 10 give
        // 1.3337, written as 1.33. The bound is slightly wider, with a part that grows with the
        // ratio, to absorb floating-point error. An empty ratio makes stod throw, which also fails
        // the test.
        EXPECT_NEAR(std::stod(f.ratio), want, 0.0051 + std::abs(want) * 1e-9) << name;
    }
    // The order of min, median and max would hold for all zeros as well; this asks for a time that
    // was really measured.
    EXPECT_GT(figs.at("host.start.nop").median, 0);
    EXPECT_TRUE(no_work_left()) << "the run left its work folder";
}
#endif

}  // namespace

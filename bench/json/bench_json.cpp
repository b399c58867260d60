// Parse and serialize throughput of our JSON layer beside RapidJSON (DOM, default flags) and
// nlohmann::json, on the documents the player reads. Prints Google Benchmark's report, then a
// table of MB/s with the goals: parse at least half of RapidJSON and three times nlohmann.
//
// The machine is shared, so by default every benchmark runs five times with the repetitions of
// all peers interleaved at random, and the table shows the median of each.

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchDocuments.h"
#include "json/xjson.h"

namespace {

struct Input {
    const char *name;   // in benchmark names
    const char *label;  // in the table
    std::string text;
};

// The static is built on first use, so the large 20,000-song text is generated only once and never
// inside a timed loop.
const std::vector<Input> &inputs() {
    static const std::vector<Input> documents = {
        {"playlist", "playlist, 10 songs", BenchDocuments::playlistAnswer(10)},
        {"catalog", "channel catalog", BenchDocuments::channelCatalog()},
        {"songs", "20,000 songs", BenchDocuments::playlistAnswer(20000)},
    };
    return documents;
}

// The order must match the parsers and serializers arrays in main, because one index picks both
// the name and the function.
const char *const kPeers[] = {"xjson", "rapidjson", "nlohmann"};

void parseXJSON(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        XJSONRef<XJSONValue> root = xjson_parse(text);
        // A null result stops this benchmark with an error, and TableReporter then leaves it out
        // of the table.
        if (!root) {
            state.SkipWithError("xjson_parse failed");
            return;
        }
        benchmark::DoNotOptimize(root.get());
    }
    // The input size times the iteration count gives the bytes_per_second counter that the table
    // reads.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parseRapidJSON(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError()) {
            state.SkipWithError("RapidJSON parse failed");
            return;
        }
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parseNlohmann(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void serializeXJSON(benchmark::State &state, const std::string &text) {
    // The document is parsed once before the loop, so only serialization is timed.
    XJSONRef<XJSONValue> root = xjson_parse(text);
    size_t bytes = 0;
    for (auto _ : state) {
        std::optional<XString> out = xjson_serialize(*root);
        bytes += static_cast<size_t>(out->length());
        benchmark::DoNotOptimize(out->cString());
    }
    // Unlike the parse benchmarks, the byte count here is output bytes summed over iterations, so
    // the rate is serialized output per second.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void serializeRapidJSON(benchmark::State &state, const std::string &text) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        bytes += buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void serializeNlohmann(benchmark::State &state, const std::string &text) {
    nlohmann::json document = nlohmann::json::parse(text);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = document.dump();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Keeps the console report and collects the median MB/s per benchmark for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    // The normal console report is forwarded first, then the rates are collected from the same
    // runs.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto rate = run.counters.find("bytes_per_second");
            // Runs that failed, and runs without a byte rate, are skipped, so their table cells
            // show 0.
            if (run.error_occurred || rate == run.counters.end()) {
                continue;
            }
            // A single run has no aggregates; with repetitions only the median counts.
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
                // The key is the run name that benchmarkName builds, which is how printTable finds
                // it; dividing by 1e6 gives decimal MB/s, e.g. 250,000,000 bytes/s becomes 250.
                megabytesPerSecond[run.run_name.str()] = rate->second.value / 1e6;
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                megabytesPerSecond[run.run_name.str()] = rate->second.value / 1e6;
            }
        }
    }

    std::map<std::string, double> megabytesPerSecond;
};

// For example, "parse" with the catalog input and "rapidjson" gives "parse/catalog/rapidjson".
std::string benchmarkName(const char *operation, const Input &input, const char *peer) {
    return std::string(operation) + "/" + input.name + "/" + peer;
}

void printTable(const TableReporter &reporter) {
    auto rate = [&](const std::string &name) {
        auto found = reporter.megabytesPerSecond.find(name);
        // A peer with no recorded rate reads as 0.0.
        return found == reporter.megabytesPerSecond.end() ? 0.0 : found->second;
    };
    printf("\n%-10s %-20s %9s %9s %11s %9s %9s  %s\n", "operation", "input", "size", "xjson",
           "rapidjson", "nlohmann", "x/rapid", "x/nlohmann  goal");
    for (const char *operation : {"parse", "serialize"}) {
        for (const Input &input : inputs()) {
            std::string xjson = benchmarkName(operation, input, "xjson");
            // A row appears only if our own run was recorded, so inputs filtered out on the
            // command line, or whose run failed, drop out.
            if (!reporter.megabytesPerSecond.count(xjson)) {
                continue;
            }
            double ours = rate(xjson);
            double rapid = rate(benchmarkName(operation, input, "rapidjson"));
            double nlohmann = rate(benchmarkName(operation, input, "nlohmann"));
            // A missing peer gives a ratio of 0, which makes a parse row read MISSED.
            double toRapid = rapid > 0 ? ours / rapid : 0;
            double toNlohmann = nlohmann > 0 ? ours / nlohmann : 0;
            const char *goal = "";
            // Only parse rows are judged against the goal; serialize rows leave the goal column
            // empty.
            if (std::string(operation) == "parse") {
                // Both thresholds must hold: for example, ours 300, RapidJSON 500 and nlohmann 80
                // give 0.60 and 3.75, so "met".
                goal = toRapid >= 0.5 && toNlohmann >= 3.0 ? "met" : "MISSED";
            }
            printf("%-10s %-20s %8.0fK %9.0f %11.0f %9.0f %9.2f %9.2f  %s\n", operation,
                   input.label, input.text.size() / 1024.0, ours, rapid, nlohmann, toRapid,
                   toNlohmann, goal);
        }
    }
    printf("(MB/s; goal: parse at least 0.5 x RapidJSON and 3 x nlohmann on every input)\n");
}

}  // namespace

int main(int argc, char **argv) {
    using Runner = void (*)(benchmark::State &, const std::string &);
    const Runner parsers[] = {parseXJSON, parseRapidJSON, parseNlohmann};
    const Runner serializers[] = {serializeXJSON, serializeRapidJSON, serializeNlohmann};
    for (const Input &input : inputs()) {
        // Each of the three inputs gets one parse benchmark per peer, nine in all; input.text is
        // passed on to the runner as its extra argument.
        for (size_t peer = 0; peer < 3; ++peer) {
            benchmark::RegisterBenchmark(benchmarkName("parse", input, kPeers[peer]).c_str(),
                                         parsers[peer], input.text);
        }
    }
    // Serialization is measured only on the last and largest input, the 20,000-song playlist.
    const Input &songs = inputs().back();
    for (size_t peer = 0; peer < 3; ++peer) {
        benchmark::RegisterBenchmark(benchmarkName("serialize", songs, kPeers[peer]).c_str(),
                                     serializers[peer], songs.text);
    }
    // argv is copied so the defaults can be spliced in right after the program name.
    std::vector<char *> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // Given first, so the command line can still override them.
    arguments.insert(arguments.begin() + 1,
                     {repetitions.data(), interleave.data(), aggregates.data()});
    // argc and argv now describe the longer list; the inserted pointers refer to strings that live
    // until main returns.
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    // Any flag the library does not recognize ends the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The table is printed only after all runs finish, from the rates the reporter collected.
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}

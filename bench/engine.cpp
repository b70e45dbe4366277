// Whole-run benchmark of the engine on several cores, as `ddc run -j N`
// drives it: the recording's blocks read by the workers at their offsets
// (as the command reads a regular file; several passes as one recording),
// every channel written to its file.
//
//   ddc_bench_engine job J0..J4 INPUT DIR N [PASSES]
//                                            one timed run on N workers (1: the
//                                            one-thread engine), the recording
//                                            read PASSES times as one (default 1,
//                                            so that blocks outnumber workers);
//                                            one result line
//                                            (DIR "null": the outputs dropped)
//   ddc_bench_engine together J0..J4 INPUT DIR N [PASSES]
//                                            N one-thread runs at once, run i
//                                            pinned to core i, each PASSES times
//                                            over the recording: the machine's
//                                            own ceiling for N cores (no engine
//                                            shares anything between them)
//   ddc_bench_engine memory J0..J4 N IN OUT   the memory account against the peak
//                                            RSS of a run on N workers at the
//                                            library's order, every slot and record
//                                            in use: IN ci16 or cf32 (the input's
//                                            format), OUT truncate, round or cf32
//                                            (the outputs'), the outputs dropped
//   ddc_bench_engine bandwidth N              streaming copy of 1 GiB on N threads
//   ddc_bench_engine report RESULTS           the threads table
//
// A result line: "<job> <workers> <seconds> <peak RSS KiB> <input samples> <budget KiB>
// <CPU seconds, user + system, all threads>";
// a together line: "together <job> <runs> <seconds, all done> <input samples, all runs>";
// a bandwidth line: "copy <threads> <seconds> <bytes copied>";
// a memory line: "memory <job> <workers> <in> <out> <peak RSS KiB> <RSS before the run KiB> <budget KiB>".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/jobs.h"
#include "engine/engine.h"
#include "engine/parallel.h"
#include "engine/source.h"
#include "engine/sinks.h"
#include "platform/files.h"

namespace {

// GNU Radio 3.10's freq_xlating_fft_filter_ccc with its own threads, 7 cores
// of a 15-core machine (the figures we were given; GNU Radio is not
// installed here): input mega-samples per second, low and high end.
constexpr double kGnuRadioJ2[2] = {27.0, 39.0};
constexpr double kGnuRadioJ3[2] = {12.0, 15.0};

// OUTDIR "null": every channel's bytes counted and dropped, to tell the
// engine's own cost from the outputs'.
class NullSink final : public ddc::ChannelSink {
public:
    explicit NullSink(std::string label) : label_(std::move(label)) {}
    bool Write(const void*, size_t bytes) override {
        written_ += static_cast<int64_t>(bytes);
        return true;
    }
    ddc::Status Close() override { return status_; }
    const ddc::Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return written_; }
    const std::string& label() const override { return label_; }

private:
    std::string label_;
    int64_t written_ = 0;
    ddc::Status status_;
};

// The recording read `passes` times as one, by the engine's workers at
// their offsets (as the command reads a regular file): sample s is the
// file's sample s mod its length.
class RepeatedFile final : public ddc::engine::BlockReader {
public:
    RepeatedFile(ddc::engine::ByteSource& source, int64_t samples, int64_t sampleBytes)
        : source_(source), samples_(samples), sampleBytes_(sampleBytes) {}
    bool floats() const override { return false; }
    ddc::Status Read(int64_t first, int64_t count, int64_t, int16_t* ints, float*) override {
        auto* into = reinterpret_cast<unsigned char*>(ints);
        while (count > 0) {
            const int64_t at = first % samples_;
            const int64_t n = std::min(count, samples_ - at);
            const size_t bytes = static_cast<size_t>(n * sampleBytes_);
            size_t got = 0;
            ddc::Status st = source_.ReadAt(at * sampleBytes_, into, bytes, got);
            if (!st.ok()) return st;
            if (got < bytes) return ddc::Status::Fail(ddc::Status::Code::Read, "short read:", source_.Name());
            into += bytes;
            first += n;
            count -= n;
        }
        return ddc::Status::Ok();
    }

private:
    ddc::engine::ByteSource& source_;
    int64_t samples_, sampleBytes_;
};

double CpuSeconds() {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ddc_bench_engine job J0|J1|J2|J3|J4 INPUT OUTDIR WORKERS [PASSES]\n"
                 "       ddc_bench_engine together J0|J1|J2|J3|J4 INPUT OUTDIR RUNS [PASSES]\n"
                 "       ddc_bench_engine memory J0|J1|J2|J3|J4 WORKERS ci16|cf32 truncate|round|cf32\n"
                 "       ddc_bench_engine bandwidth THREADS\n"
                 "       ddc_bench_engine report RESULTS\n");
    return 2;
}

// What the run is budgeted to hold: the inline run's budget, or the
// engine's own account on workers (block slots, workers, records).
int64_t ParallelBudget(const bench::Job& job, int workers) {
    if (workers <= 1) return bench::BudgetBytes(job);
    std::vector<int32_t> factors;
    for (const bench::Signal& s : job.signals) factors.push_back(s.decimation);
    return ddc::engine::ParallelMemoryBytes(job.iq, workers, factors);
}

int RunJob(const char* name, const char* input, const char* outDir, int workers, int passes) {
    const bench::Job* job = bench::FindJob(name);
    if (job == nullptr || workers < 1 || passes < 1) return Usage();
    const auto t0 = std::chrono::steady_clock::now();
    const ddc::engine::Format format = job->iq ? ddc::engine::Format::Ci16Le : ddc::engine::Format::Ri16Le;
    auto run = [&](auto& engine) {
        int index = 0;
        for (const bench::Signal& s : job->signals) {
            const std::string path = std::string(outDir) + "/ch" + std::to_string(index++);
            ddc::engine::ChannelRequest q;
            q.name = path;
            q.frequency = s.frequency;
            q.decimation = s.decimation;
            const bool drop = std::strcmp(outDir, "null") == 0;
            q.sink = [path, drop](ddc::Status& why) -> std::unique_ptr<ddc::ChannelSink> {
                if (drop) return std::make_unique<NullSink>(path);
                return ddc::engine::FileSink::Create(path, why);
            };
            const ddc::Status added = engine.AddChannel(std::move(q));
            if (!added.ok()) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), added.Message().c_str());
                return false;
            }
        }
        ddc::engine::PushResult r;
        std::unique_ptr<ddc::engine::ByteSource> in;
        r.status = ddc::engine::OpenSource(input, {}, in);
        int64_t bytes = 0;
        const int64_t sampleBytes = ddc::engine::Info(format).sampleBytes();
        if (r.status.ok() && passes > 1 && in->Positional(bytes) && bytes >= sampleBytes) {
            RepeatedFile file(*in, bytes / sampleBytes, sampleBytes);
            r.status = engine.PullBlocks(file, bytes / sampleBytes * passes);
        } else if (r.status.ok()) {
            r = ddc::engine::PushSource(engine, *in, format);
            for (int k = 1; k < passes && r.status.ok(); ++k) {
                r.status = ddc::engine::OpenSource(input, {}, in);
                if (r.status.ok()) r = ddc::engine::PushSource(engine, *in, format);
            }
        }
        const ddc::Status finished = engine.Finish();
        const ddc::Status& s = r.status.ok() ? finished : r.status;
        if (!s.ok()) std::fprintf(stderr, "the run failed: %s\n", s.Message().c_str());
        return s.ok();
    };
    const bool ok = run(*ddc::engine::MakeEngine({bench::kSampleRate, job->iq, workers}));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) return 1;
    std::printf("%s %d %.4f %ld %lld %lld %.3f\n", name, workers, seconds, bench::PeakRssKiB(),
                static_cast<long long>(bench::kRecordingSamples * passes),
                static_cast<long long>(ParallelBudget(*job, workers) / 1024), CpuSeconds());
    return 0;
}

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Noise at the int16 scale, as int16 values or floats, at any offset. For
// floats the int16 values go through the slot's int16 buffer first, as a
// file's bytes do (its scratch): the same pages touched.
class NoiseBlocks final : public ddc::engine::BlockReader {
public:
    NoiseBlocks(bool iq, bool floats) : width_(iq ? 2 : 1), floats_(floats) {}
    bool floats() const override { return floats_; }
    ddc::Status Read(int64_t first, int64_t count, int64_t, int16_t* ints, float* floats) override {
        for (int64_t i = 0; i < count * width_; ++i)
            ints[i] = static_cast<int16_t>(((first * width_ + i) * 2654435761u >> 16) % 9000);
        if (floats_) {
            for (int64_t i = 0; i < count * width_; ++i) floats[i] = ints[i];
        }
        return ddc::Status::Ok();
    }

private:
    int64_t width_;
    bool floats_;
};

// A run with every block slot and record in use (twice as many blocks as
// there are slots and records) and its outputs dropped: its peak RSS beside
// the engine's account for the same shape.
int Memory(const char* name, int workers, const char* in, const char* out) {
    const bench::Job* job = bench::FindJob(name);
    const bool floatsIn = std::strcmp(in, "cf32") == 0;
    ddc::Conversion conversion = ddc::Conversion::Truncate;
    if (std::strcmp(out, "round") == 0) conversion = ddc::Conversion::Round;
    if (std::strcmp(out, "cf32") == 0) conversion = ddc::Conversion::Float;
    if (job == nullptr || workers < 1 || (!floatsIn && std::strcmp(in, "ci16") != 0) ||
        (conversion == ddc::Conversion::Truncate && std::strcmp(out, "truncate") != 0)) {
        return Usage();
    }
    const long before = RssKiB();
    ddc::engine::RunShape shape;
    shape.isIQ = job->iq;
    shape.input = job->iq ? (floatsIn ? ddc::engine::Format::Cf32Le : ddc::engine::Format::Ci16Le)
                          : (floatsIn ? ddc::engine::Format::Rf32Le : ddc::engine::Format::Ri16Le);
    auto engine = ddc::engine::MakeEngine({bench::kSampleRate, job->iq, workers});
    int index = 0;
    for (const bench::Signal& s : job->signals) {
        ddc::engine::ChannelRequest q;
        q.name = "ch" + std::to_string(index++);
        q.frequency = s.frequency;
        q.decimation = s.decimation;
        q.conversion = conversion;
        q.sink = [name = q.name](ddc::Status&) { return std::make_unique<NullSink>(name); };
        const ddc::Status added = engine->AddChannel(std::move(q));
        if (!added.ok()) {
            std::fprintf(stderr, "%s: %s\n", name, added.Message().c_str());
            return 1;
        }
        shape.channels.push_back({s.decimation, conversion, false});
    }
    NoiseBlocks blocks(job->iq, floatsIn);
    const int64_t inFlight = engine->slotCount() + engine->recordCount();
    ddc::Status st = engine->PullBlocks(blocks, 2 * inFlight * engine->geometry().advance() + 1000);
    const ddc::Status finished = engine->Finish();
    if (st.ok()) st = finished;
    if (!st.ok()) {
        std::fprintf(stderr, "the run failed: %s\n", st.Message().c_str());
        return 1;
    }
    std::printf("memory %s %d %s %s %ld %ld %lld\n", name, workers, in, out, bench::PeakRssKiB(), before,
                static_cast<long long>(ddc::engine::ParallelMemoryBytes(shape, workers) / 1024));
    return 0;
}

// N processes, each the one-thread engine on its own core and directory:
// what N cores of this machine give when nothing is shared but the memory
// system, the caches and the page cache.
int Together(const char* name, const char* input, const char* outDir, int runs, int passes) {
    if (bench::FindJob(name) == nullptr || runs < 1 || passes < 1) return Usage();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cores.size()) < runs; ++c) {
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    }
    if (static_cast<int>(cores.size()) < runs) {
        std::fprintf(stderr, "together: %d runs need %d cores, %zu allowed\n", runs, runs, cores.size());
        return 2;
    }
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < runs; ++i) {
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cores[static_cast<size_t>(i)], &one);
            sched_setaffinity(0, sizeof one, &one);
            const std::string dir = std::string(outDir) + "/run" + std::to_string(i);
            ::mkdir(dir.c_str(), 0700);
            // The child's result line is not wanted: only the wall time of all.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
            _exit(RunJob(name, input, dir.c_str(), 1, passes));
        }
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) return 1;
    std::printf("together %s %d %.4f %lld\n", name, runs, seconds,
                static_cast<long long>(bench::kRecordingSamples * passes * runs));
    return 0;
}

// A streaming copy of 1 GiB (two 1 GiB arrays, each thread its own part),
// the best of three passes after one that faults the pages in.
int Bandwidth(int threads) {
    if (threads < 1) return Usage();
    const size_t bytes = size_t{1} << 30;
    std::unique_ptr<unsigned char[]> a(new unsigned char[bytes]), b(new unsigned char[bytes]);
    const size_t part = bytes / static_cast<size_t>(threads);
    auto pass = [&] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const size_t from = static_cast<size_t>(t) * part;
                const size_t n = t == threads - 1 ? bytes - from : part;
                std::memcpy(b.get() + from, a.get() + from, n);
            });
        }
        for (auto& th : pool) th.join();
    };
    std::memset(a.get(), 1, bytes);
    pass();
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        pass();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("copy %d %.4f %zu\n", threads, best, bytes);
    return 0;
}

int Report(const char* path) {
    std::ifstream in(path);
    if (!in) return 1;
    struct Stats {
        std::vector<double> seconds;
        std::vector<double> cpu;
        long rss = 0;
        long long budget = 0;
        long long samples = 0;
    };
    std::map<std::pair<std::string, int>, Stats> all;
    std::map<int, double> copy;  // threads -> best seconds for 1 GiB
    std::vector<int> counts;
    std::vector<std::string> jobs;
    long long samples = bench::kRecordingSamples;
    std::string line;
    // (job, runs) -> wall seconds and the input samples of all runs together
    std::map<std::pair<std::string, int>, std::pair<std::vector<double>, long long>> together;
    std::vector<std::string> memory;  // memory lines, as they came
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string job;
        int workers = 0;
        double s = 0;
        if (line.rfind("together ", 0) == 0) {
            std::string tag;
            long long n = 0;
            if (ls >> tag >> job >> workers >> s >> n) {
                auto& t = together[{job, workers}];
                t.first.push_back(s);
                t.second = n;
            }
            continue;
        }
        if (line.rfind("memory ", 0) == 0) {
            memory.push_back(line);
            continue;
        }
        if (!(ls >> job >> workers >> s)) continue;
        if (job == "copy") {
            auto it = copy.find(workers);
            copy[workers] = it == copy.end() ? s : std::min(it->second, s);
            continue;
        }
        long rss = 0;
        long long budget = 0;
        double cpu = 0;
        ls >> rss >> samples >> budget >> cpu;
        if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) jobs.push_back(job);
        if (std::find(counts.begin(), counts.end(), workers) == counts.end()) counts.push_back(workers);
        Stats& st = all[{job, workers}];
        st.seconds.push_back(s);
        st.cpu.push_back(cpu);
        st.rss = std::max(st.rss, rss);
        st.budget = budget;
        st.samples = samples;
    }
    std::sort(counts.begin(), counts.end());
    if (!jobs.empty()) {
        std::printf(
            "| job | what | -j | runs | wall s (median) | spread | input MS/s | speed-up | efficiency | CPU "
            "s | "
            "cores busy | CPU vs -j 1 | peak RSS MiB | budget MiB |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    }
    // Medians of wall time and, since runs may read different amounts, of
    // input samples per second: speed-ups are ratios of rates.
    std::map<std::pair<std::string, int>, double> med, rateOf;
    for (const std::string& job : jobs) {
        const bench::Job* j = bench::FindJob(job.c_str());
        double oneRate = -1, oneCpuPerSample = -1;
        for (int n : counts) {
            auto it = all.find({job, n});
            if (it == all.end()) continue;
            const Stats& st = it->second;
            const double m = bench::Median(st.seconds);
            const double rate = static_cast<double>(st.samples) / m;
            med[{job, n}] = m;
            rateOf[{job, n}] = rate;
            const double cpu = bench::Median(st.cpu);
            if (n == 1) {
                oneRate = rate;
                oneCpuPerSample = cpu / static_cast<double>(st.samples);
            }
            char cpuRatio[32] = "-";
            if (oneCpuPerSample > 0) {
                std::snprintf(cpuRatio, sizeof cpuRatio, "%.2f",
                              cpu / static_cast<double>(st.samples) / oneCpuPerSample);
            }
            const auto mm = std::minmax_element(st.seconds.begin(), st.seconds.end());
            char speed[32] = "-", eff[32] = "-";
            if (oneRate > 0) {
                std::snprintf(speed, sizeof speed, "%.2f", rate / oneRate);
                std::snprintf(eff, sizeof eff, "%.0f %%", 100.0 * rate / oneRate / n);
            }
            std::printf(
                "| %s | %s | %d | %zu | %.3f | %.3f-%.3f | %.1f | %s | %s | %.2f | %.1f | %s | %.0f | %.0f "
                "|\n",
                job.c_str(), j ? j->what : "", n, st.seconds.size(), m, *mm.first, *mm.second, rate / 1e6,
                speed, eff, cpu, cpu / m, cpuRatio, static_cast<double>(st.rss) / 1024.0,
                static_cast<double>(st.budget) / 1024.0);
        }
    }
    if (!copy.empty()) {
        std::printf(
            "\n| threads | streaming copy of 1 GiB, GB/s (bytes copied) | read + write GB/s "
            "|\n|---|---|---|\n");
        for (const auto& [n, s] : copy) {
            const double gb = static_cast<double>(size_t{1} << 30) / s / 1e9;
            std::printf("| %d | %.1f | %.1f |\n", n, gb, 2 * gb);
        }
    }
    if (!together.empty()) {
        // Speed-ups as rates: input samples per second against -j 1's.
        std::printf(
            "\nThe machine's own ceiling: N one-thread runs at once, each on its own core (run i on core i) "
            "and its own outputs, nothing shared but the memory system, the caches and the page cache; "
            "against the engine on the same N cores:\n\n");
        std::printf(
            "| job | N | runs | N one-thread runs: wall s (median) | their input MS/s | ceiling speed-up | "
            "engine -j N speed-up | engine / ceiling |\n|---|---|---|---|---|---|---|---|\n");
        for (const auto& [key, t] : together) {
            const double m = bench::Median(t.first);
            const double rate = static_cast<double>(t.second) / m;
            auto one = rateOf.find({key.first, 1});
            auto at = rateOf.find({key.first, key.second});
            char ceil[32] = "-", eng[32] = "-", ratio[32] = "-";
            if (one != rateOf.end()) {
                std::snprintf(ceil, sizeof ceil, "%.2f", rate / one->second);
                if (at != rateOf.end()) {
                    std::snprintf(eng, sizeof eng, "%.2f", at->second / one->second);
                    std::snprintf(ratio, sizeof ratio, "%.0f %%", 100.0 * at->second / rate);
                }
            }
            std::printf("| %s | %d | %zu | %.3f | %.1f | %s | %s | %s |\n", key.first.c_str(), key.second,
                        t.first.size(), m, rate / 1e6, ceil, eng, ratio);
        }
    }
    if (!memory.empty()) {
        std::printf(
            "\nThe memory account against the run (every slot and record in use, the outputs dropped): the "
            "peak RSS less the RSS before the engine was made\n\n"
            "| job | -j | input | outputs | held MiB | budget MiB | budget / held "
            "|\n|---|---|---|---|---|---|---|\n");
        for (const std::string& m : memory) {
            std::istringstream ls(m);
            std::string tag, job, input, output;
            int workers = 0;
            long peak = 0, before = 0;
            long long budget = 0;
            if (!(ls >> tag >> job >> workers >> input >> output >> peak >> before >> budget)) continue;
            const double held = static_cast<double>(peak - before) / 1024.0;
            std::printf("| %s | %d | %s | %s | %.0f | %.0f | %.3f |\n", job.c_str(), workers, input.c_str(),
                        output.c_str(), held, static_cast<double>(budget) / 1024.0,
                        held > 0 ? static_cast<double>(budget) / 1024.0 / held : 0.0);
        }
    }
    std::printf("\n");
    auto rateAt = [&](const char* job, int n) {
        auto it = rateOf.find({job, n});
        return it == rateOf.end() ? -1.0 : it->second;
    };
    const int eight = 8;
    for (const char* job : {"J2", "J3", "J4"}) {
        const double one = rateAt(job, 1), at8 = rateAt(job, eight);
        if (one > 0 && at8 > 0) {
            std::printf("- %s at %d workers: %.2f x one worker (target >= 5.6): %s\n", job, eight, at8 / one,
                        at8 / one >= 5.6 ? "met" : "NOT met");
        }
    }
    const double j0 = rateAt("J0", eight);
    if (j0 > 0) {
        const double inBytes = j0 * 4 / 1e9;  // int16 I/Q
        // What a block moves through memory, per input pair: the int16 read
        // (4 B), the floats written (8), the column pass and the pass over
        // the rows read and write them (16 + 16), the bit reversal too (16);
        // times N / (N - L) for the overlap.
        const double traffic = j0 * 60.0 * 32.0 / 31.0 / 1e9;
        std::printf(
            "- J0 at %d workers: %.0f MS/s of input (target >= 800), %.2f GB/s of input, about %.0f GB/s "
            "of memory traffic (62 B per pair)",
            eight, j0 / 1e6, inBytes, traffic);
        auto it = copy.find(eight);
        if (it != copy.end()) {
            const double bw = static_cast<double>(size_t{1} << 30) / it->second / 1e9;
            std::printf(
                "; streaming copy on %d threads: %.1f GB/s read + written, J0's traffic %.0f %% of it", eight,
                2 * bw, 100.0 * traffic / (2 * bw));
        }
        std::printf("\n");
    }
    const double j2 = rateAt("J2", eight) / 1e6, j3 = rateAt("J3", eight) / 1e6;
    if (j2 > 0) {
        std::printf(
            "- J2 at %d workers: %.0f MS/s = %.1f-%.1f x GNU Radio's %.0f-%.0f MS/s on 7 cores (target >= "
            "10; "
            "GNU Radio's figures as given, not measured here)\n",
            eight, j2, j2 / kGnuRadioJ2[1], j2 / kGnuRadioJ2[0], kGnuRadioJ2[0], kGnuRadioJ2[1]);
    }
    if (j3 > 0) {
        std::printf(
            "- J3 at %d workers: %.0f MS/s = %.1f-%.1f x GNU Radio's %.0f-%.0f MS/s on 7 cores (as given)\n",
            eight, j3, j3 / kGnuRadioJ3[1], j3 / kGnuRadioJ3[0], kGnuRadioJ3[0], kGnuRadioJ3[1]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "job") == 0) {
        return RunJob(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc >= 7 ? std::atoi(argv[6]) : 1);
    }
    if (argc >= 6 && std::strcmp(argv[1], "together") == 0) {
        return Together(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc >= 7 ? std::atoi(argv[6]) : 1);
    }
    if (argc >= 6 && std::strcmp(argv[1], "memory") == 0)
        return Memory(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
    if (argc >= 3 && std::strcmp(argv[1], "bandwidth") == 0) return Bandwidth(std::atoi(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0) return Report(argv[2]);
    return Usage();
}

// What the survey costs beside a run without it, in one process, the jobs
// taken in turn so that a slow spell of the machine touches all alike:
//   J0          no channels (the forward transforms alone)
//   survey      J0 with the survey's tap at its default resolution, then
//               the floor, the detections, the picture (PNG) and the tables
//   J2          16 channels D=16, written to files in OUTDIR
//   J2+wf       J2 with --waterfall's tap, and its PNG
//
//   ddc_bench_survey INPUT OUTDIR WORKERS ROUNDS
//
// Prints the median seconds of each and the two ratios (targets: survey /
// J0 <= 1.2, J2+wf / J2 <= 1.10).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench/jobs.h"
#include "engine/engine.h"
#include "engine/sinks.h"
#include "engine/source.h"
#include "survey/picture.h"
#include "survey/report.h"
#include "survey/survey.h"

namespace {

double CpuSeconds() {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// One run: the job's channels into OUTDIR, the tap when asked; seconds.
double RunOnce(const bench::Job& job, const char* input, const std::string& outDir, int workers, bool survey,
               bool picture, size_t& detections, double& after) {
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<ddc::survey::SurveyTap> tap;
    if (survey)
        tap = std::make_unique<ddc::survey::SurveyTap>(bench::kSampleRate, job.iq,
                                                       ddc::survey::SurveyOptions{});
    auto run = [&](auto& engine) {
        engine.SetSpectrumTap(tap.get());
        int index = 0;
        for (const bench::Signal& s : job.signals) {
            const std::string path = outDir + "/ch" + std::to_string(index++);
            ddc::engine::ChannelRequest q;
            q.name = path;
            q.frequency = s.frequency;
            q.decimation = s.decimation;
            q.sink = [path](ddc::Status& why) { return ddc::engine::FileSink::Create(path, why); };
            if (!engine.AddChannel(std::move(q)).ok()) return false;
        }
        std::unique_ptr<ddc::engine::ByteSource> in;
        ddc::engine::PushResult r;
        r.status = ddc::engine::OpenSource(input, {}, in);
        if (r.status.ok()) r = ddc::engine::PushSource(engine, *in, ddc::engine::Format::Ci16Le);
        const ddc::Status finished = engine.Finish();
        return r.status.ok() && finished.ok();
    };
    ddc::engine::Engine engine(bench::kSampleRate, job.iq, workers <= 1 ? 0 : workers);
    const bool ok = run(engine);
    if (!ok) {
        std::fprintf(stderr, "the run failed\n");
        std::exit(1);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (tap) {
        const ddc::survey::SurveyResult result = tap->Finish();
        detections = result.detections.size();
        std::string png, why;
        if (picture) {
            ddc::survey::EncodePng(ddc::survey::RenderWaterfall(result, {}), png, why);
            ddc::survey::WriteWholeFile(outDir + "/waterfall.png", png, why);
        } else {
            // As ddc survey: the picture on a thread of its own beside the
            // spectrum and the tables.
            std::string pngWhy;
            std::thread pictureThread(
                [&] { ddc::survey::EncodePng(ddc::survey::RenderWaterfall(result, {}), png, pngWhy); });
            ddc::survey::ReportContext c;
            const std::string svg = ddc::survey::SpectrumSvg(result, c);
            std::string all = ddc::survey::SignalsCsv(result, c) + ddc::survey::SignalsJson(result, c);
            pictureThread.join();
            all += ddc::survey::SurveyHtml(result, c, png, svg, {});
            ddc::survey::WriteWholeFile(outDir + "/survey.html", all, why);
        }
    }
    after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ddc_bench_survey INPUT OUTDIR WORKERS ROUNDS\n");
        return 2;
    }
    const char* input = argv[1];
    const std::string outDir = argv[2];
    const int workers = std::max(1, std::atoi(argv[3])), rounds = std::max(1, std::atoi(argv[4]));
    const bench::Job& j0 = *bench::FindJob("J0");
    const bench::Job& j2 = *bench::FindJob("J2");
    std::map<std::string, std::vector<double>> t, cpu, tail;
    size_t detections = 0;
    auto clean = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(outDir, ec))
            std::filesystem::remove(e.path(), ec);
    };
    for (int r = 0; r < rounds; ++r) {
        auto timed = [&](const char* name, const bench::Job& job, bool survey, bool picture) {
            const double c0 = CpuSeconds();
            double after = 0;
            t[name].push_back(RunOnce(job, input, outDir, workers, survey, picture, detections, after));
            cpu[name].push_back(CpuSeconds() - c0);
            tail[name].push_back(after);
            clean();
        };
        timed("J0", j0, false, false);
        timed("survey", j0, true, false);
        timed("J2", j2, false, false);
        timed("J2+wf", j2, true, true);
    }
    const double a = Median(t["J0"]), b = Median(t["survey"]), c = Median(t["J2"]), d = Median(t["J2+wf"]);
    const double ca = Median(cpu["J0"]), cb = Median(cpu["survey"]), cc = Median(cpu["J2"]),
                 cdd = Median(cpu["J2+wf"]);
    std::printf(
        "| -j %d | J0 %.3f s | survey %.3f s | survey / J0 %.3f (target <= 1.20) | J2 %.3f s | "
        "J2 --waterfall %.3f s | ratio %.3f (target <= 1.10) |\n",
        workers, a, b, b / a, c, d, d / c);
    std::printf(
        "| -j %d, CPU seconds (all threads) | J0 %.3f | survey %.3f | %.3f | J2 %.3f | J2 --waterfall %.3f | "
        "%.3f |\n",
        workers, ca, cb, cb / ca, cc, cdd, cdd / cc);
    std::printf(
        "| -j %d, after the pass (one thread: floor, detections, picture, files) | survey %.1f ms | "
        "J2 --waterfall %.1f ms |\n",
        workers, 1e3 * Median(tail["survey"]), 1e3 * Median(tail["J2+wf"]));
    return 0;
}

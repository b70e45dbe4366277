// Recording formats: the front end (J0, no channels: read, convert, forward
// transform) of one recording written in several formats, and the
// conversion kernels alone.
//
//   ddc_bench_formats gen FORMAT INT16_IQ PATH   the int16 I/Q recording in FORMAT
//   ddc_bench_formats j0 FORMAT PATH             one timed J0 run; prints "j0 FORMAT seconds samples"
//   ddc_bench_formats convert                    kernel throughput of every format
//   ddc_bench_formats report RESULTS             the table from collected j0 lines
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
#include <vector>

#include "bench/jobs.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/source.h"

namespace {

using ddc::engine::Format;

// main returns this value, so a wrong command line exits with 2, while a run that fails exits with
// 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: ddc_bench_formats gen FORMAT INT16_IQ PATH\n"
                 "       ddc_bench_formats j0 FORMAT PATH\n"
                 "       ddc_bench_formats convert\n"
                 "       ddc_bench_formats report RESULTS\n");
    return 2;
}

// One int16 value in the format's element (the inverse of the conversion,
// rounded where the format is coarser).
void Encode(Format f, int16_t v, unsigned char* out) {
    // The caller leaves room for one element of the format's width at out; each case must fill
    // exactly that many bytes.
    switch (f) {
        // The two constants add up to 32768, which makes the sum non-negative, so the division
        // rounds down: -32768 gives 0, 0 gives 128 and 32767 gives 255.
        case Format::Cu8:
            *out = static_cast<unsigned char>(std::clamp((v + 32640 + 128) / 256, 0, 255));
            break;
        // Integer division truncates toward zero, so -255 to 255 all become 0, 511 becomes 1 and
        // -32768 becomes -128.
        case Format::Ci8:
            *out = static_cast<unsigned char>(static_cast<signed char>(std::clamp(v / 256, -128, 127)));
            break;
        // Dividing by a power of two is exact for an int16 in a float: -32768 gives -1.0 and 16384
        // gives 0.5. The bytes are copied in the host's order.
        case Format::Cf32Le: {
            const float x = static_cast<float>(v) / 32768.0f;
            std::memcpy(out, &x, 4);
            break;
        }
        case Format::Cf64Le: {
            const double x = v / 32768.0;
            std::memcpy(out, &x, 8);
            break;
        }
        // High byte first. The unsigned cast keeps the sign from being shifted in: -2 is 0xfffe
        // and becomes 0xff, 0xfe.
        case Format::Ci16Be:
            out[0] = static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8);
            out[1] = static_cast<unsigned char>(v & 0xff);
            break;
        // Formats without a case get the int16 bytes unchanged, so a new format of another width
        // needs its own case.
        default: std::memcpy(out, &v, 2); break;
    }
}

int Generate(Format f, const char* from, const char* to) {
    std::FILE* in = std::fopen(from, "rb");
    std::FILE* out = std::fopen(to, "wb");
    if (in == nullptr || out == nullptr) return 1;
    const size_t width = static_cast<size_t>(ddc::engine::Info(f).elementBytes);
    std::vector<int16_t> values(1 << 20);
    std::vector<unsigned char> bytes(values.size() * width);
    for (;;) {
        // A short read is still encoded and written; only a read of zero values ends the loop.
        const size_t n = std::fread(values.data(), 2, values.size(), in);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) Encode(f, values[i], bytes.data() + i * width);
        if (std::fwrite(bytes.data(), width, n, out) != n) return 1;
    }
    std::fclose(in);
    // Buffered bytes may reach the disk only at the close, so its result decides whether the file
    // counts as written.
    return std::fclose(out) == 0 ? 0 : 1;
}

// The clock covers opening the source, pushing all of it and finishing the engine; it stops before
// anything is printed.
int J0(Format f, const char* path, size_t chunk) {
    std::unique_ptr<ddc::engine::ByteSource> source;
    const auto start = std::chrono::steady_clock::now();
    ddc::Status st = ddc::engine::OpenSource(path, {}, source);
    if (!st.ok()) {
        std::fprintf(stderr, "%s\n", st.Message().c_str());
        return 1;
    }
    ddc::engine::Engine engine(ddc::engine::EngineOptions{bench::kSampleRate, true});
    const ddc::engine::PushResult r = ddc::engine::PushSource(engine, *source, f, {}, chunk);
    // Finish runs only after a successful push; otherwise the push's own error is the one
    // reported.
    st = r.status.ok() ? engine.Finish() : r.status;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st.ok()) {
        std::fprintf(stderr, "%s\n", st.Message().c_str());
        return 1;
    }
    // Report reads these four fields back in this order.
    std::printf("j0 %s %.4f %lld\n", ddc::engine::Info(f).name, seconds, static_cast<long long>(r.samples));
    return 0;
}

// Every format's conversion of 32 MiB of elements, best of several passes.
int Convert() {
    // 2^23 values per pass. The raw buffer allows 8 bytes for each, enough for a Float64 element;
    // narrower formats read only its front part.
    const size_t values = size_t{1} << 23;
    std::vector<unsigned char> raw(values * 8);
    // Keeps bits 24 to 31 of the product, which gives varied bytes that are the same in each run;
    // index 1 gives 0x9e.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    // Floats that are finite: small multiples, written over the random bytes.
    std::vector<int16_t> ints(values);
    std::vector<float> floats(values);
    std::printf("| format | input MB/s | values/s (M) |\n|---|---:|---:|\n");
    for (int k = 0; k < ddc::engine::kFormatCount; ++k) {
        const ddc::engine::FormatInfo& info = ddc::engine::AllFormats()[k];
        // The fill happens before the timed passes. Values run from 0 to 0.999 and repeat every
        // 1000 elements, and they stay in raw for the formats that follow.
        if (info.element == ddc::engine::Element::Float32) {
            for (size_t i = 0; i < values; ++i) {
                const float x = static_cast<float>(i % 1000) / 1000.0f;
                std::memcpy(raw.data() + 4 * i, &x, 4);
            }
        } else if (info.element == ddc::engine::Element::Float64) {
            for (size_t i = 0; i < values; ++i) {
                const double x = static_cast<double>(i % 1000) / 1000.0;
                std::memcpy(raw.data() + 8 * i, &x, 8);
            }
        }
        // Starts far above a real pass time, so the first pass replaces it. Taking the minimum
        // leaves out passes slowed by page faults on first use or by other load.
        double best = 1e9;
        for (int pass = 0; pass < 7; ++pass) {
            const auto t0 = std::chrono::steady_clock::now();
            if (info.isFloat)
                ddc::engine::ConvertToFloat(info.format, raw.data(), floats.data(), values);
            else
                ddc::engine::ConvertToInt16(info.format, raw.data(), ints.data(), values);
            best =
                std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        // MB and M are decimal. A 2-byte format converted in 4 ms shows 2^23 * 2 / 0.004 / 1e6 =
        // 4194 MB/s and 2097 million values/s.
        std::printf("| %s | %.0f | %.0f |\n", info.name,
                    static_cast<double>(values) * info.elementBytes / best / 1e6,
                    static_cast<double>(values) / best / 1e6);
    }
    return 0;
}

int Report(const char* path) {
    std::ifstream in(path);
    std::map<std::string, std::vector<double>> times;
    std::vector<std::string> order;
    std::string line;
    // One count serves the whole table, so the runs collected in a file must all be of the same
    // recording length.
    long long samples = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag, name;
        double seconds = 0;
        if (!(s >> tag >> name >> seconds >> samples) || tag != "j0") continue;
        // The map sorts by name; this list keeps the order of first appearance for the rows. The
        // test must come before times[name], which inserts the name.
        if (!times.count(name)) order.push_back(name);
        times[name].push_back(seconds);
    }
    // Takes a copy, so sorting leaves the stored runs alone. An even count gives the upper middle
    // value: 1, 2, 3, 4 gives 3. The list must not be empty, which holds for names entered by the
    // loop above.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // The last column divides by this format's median, so without such a run there is no table.
    if (!times.count("ci16_le")) return 1;
    const double base = median(times["ci16_le"]);
    std::printf("| input format | J0 median s | spread s | MS/s | vs ci16_le |\n|---|---:|---:|---:|---:|\n");
    for (const std::string& name : order) {
        const std::vector<double>& v = times[name];
        const double m = median(v);
        std::printf("| %s | %.3f | %.3f | %.1f | %.3fx |\n", name.c_str(), m,
                    *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()),
                    static_cast<double>(samples) / m / 1e6, m / base);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // These two modes take no format name, so they are handled before argv[2] is parsed as one.
    if (argc >= 2 && std::strcmp(argv[1], "convert") == 0) return Convert();
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0) return Report(argv[2]);
    if (argc < 4) return Usage();
    const auto format = ddc::engine::ParseFormat(argv[2]);
    // The recordings used here are I/Q pairs, so real formats are turned away along with unknown
    // names.
    if (!format || !ddc::engine::Info(*format).complex) return Usage();
    if (std::strcmp(argv[1], "gen") == 0 && argc >= 5) return Generate(*format, argv[3], argv[4]);
    if (std::strcmp(argv[1], "j0") == 0)
        return J0(*format, argv[3],
                  argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : ddc::engine::ChunkReader::kChunkBytes);
    return Usage();
}

/*
 * Joins the parts that the segments of one split run wrote into the outputs of a whole run.
 * JoinCommand locks the directory, has the parts checked, clears what a killed join left and calls
 * JoinParts, which works in two phases. First the outputs are staged: threads stream each signal's
 * parts through its chain of sinks while summing the bytes, and the metadata and the index follow.
 * Only when all of that has succeeded are the files put in place and the parts removed. A failure
 * in the first phase replaces nothing and leaves the parts for another try.
 */
#include "cluster/join.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "audio/band_limit.h"
#include "audio/tee_sink.h"
#ifdef DDC_HAVE_AUDIO_FILES
#include "audio/audio_file.h"
#include "audio/audio_sink.h"
#endif
#include "channelizer/resampler.h"
#include "text/names.h"
#include "run/interrupt.h"
#include "run/run.h"
#include "run/staged_outputs.h"
#include "cluster/checksum.h"
#include "cluster/segments.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

std::string JoinPath(const std::string& dir, const std::string& name) { return JoinedPath(dir, name); }

std::string SysError(int e) { return std::strerror(e); }

int CurrentProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// The index of the transmissions, as a whole run names it.
const char* const kIndexFiles[] = {"transmissions.csv", "transmissions.json"};

// Decides whether there is an index of transmissions: one demodulated signal with its squelch on
// is enough, whether or not it found a transmission.
bool Squelched(const PartRun& run) {
    for (const PartSignal& s : run.signals)
        if (s.finished && s.finish.demodulated && s.finish.audio.chain.squelch.enabled) return true;
    return false;
}

// A file the join writes under a name known before it runs.
std::vector<std::string> KnownOutputs(const std::string& dir, const PartRun& run) {
    // The list serves twice: JoinParts refuses to start if one of these paths is a directory, and
    // RemoveJoinLeftovers clears their stale temporaries. A new output with a fixed name has to be
    // listed here to get both.
    std::vector<std::string> out;
    for (const PartSignal& s : run.signals) {
        if (s.finished && s.finish.demodulated) {
            if (s.finish.keepIq) {
                out.push_back(JoinedPath(dir, s.finish.iqFile));
                out.push_back(JoinedPath(dir, s.finish.iqMetaFile));
            }
            if (s.finish.audio.split) continue;  // one file per transmission: named as they come
            out.push_back(JoinedPath(dir, s.file));
            out.push_back(JoinedPath(dir, s.finish.audio.name + ".json"));
            continue;
        }
        out.push_back(JoinedPath(dir, s.file));
        if (!s.metaFile.empty()) out.push_back(JoinedPath(dir, s.metaFile));
    }
    if (Squelched(run))
        for (const char* name : kIndexFiles) out.push_back(JoinedPath(dir, name));
    return out;
}

// ".NAME-START.wav.XXXXXXXX.tmp" (or .flac, or the sidecar's .json): the
// temporary of a file per transmission of NAME.
bool IsPieceTemporary(const std::string& name, const PartRun& run) {
    static const std::string kTmp = ".tmp";
    // The name is checked from its end and then from its start. For a channel "tower",
    // ".tower-120.wav.0a1b2c3d.tmp" has the eight digits and leaves the stem "tower-120.wav",
    // which begins with "tower-" and ends in a known extension. Signals that are not split are
    // skipped, since their temporaries are found through KnownOutputs.
    if (name.size() < 1 + kTempNameExtra || name[0] != '.' ||
        name.compare(name.size() - kTmp.size(), kTmp.size(), kTmp) != 0)
        return false;
    const std::string hex = name.substr(name.size() - kTmp.size() - 8, 8);
    if (name[name.size() - kTmp.size() - 9] != '.' ||
        hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    const std::string stem = name.substr(1, name.size() - kTempNameExtra);  // NAME-START.wav
    for (const PartSignal& s : run.signals) {
        if (!s.finished || !s.finish.demodulated || !s.finish.audio.split) continue;
        const std::string& channel = s.finish.audio.name;
        if (stem.size() <= channel.size() + 1 || stem.compare(0, channel.size() + 1, channel + "-") != 0)
            continue;
        for (const char* ext : {".wav", ".flac", ".json"}) {
            const std::string e = ext;
            if (stem.size() > e.size() && stem.compare(stem.size() - e.size(), e.size(), e) == 0) return true;
        }
    }
    return false;
}

// Must run under the directory lock: without it, the temporaries of a join still at work could be
// deleted. Names known beforehand are cleared first, then the directory is searched for those that
// can only be recognised by their form.
void RemoveJoinLeftovers(const std::string& dir, const PartSet& set) {
    RemoveStaleTemporaries(KnownOutputs(dir, set.run));
    std::error_code ec;
    for (fs::directory_iterator it(PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = TextOf(it->path().filename());
        // A file per transmission: named as they came, so found by their form.
        if (IsPieceTemporary(name, set.run) && !it->is_symlink(ec) && it->is_regular_file(ec)) {
            ddc::RemoveFile(TextOf(it->path()).c_str());
            continue;
        }
        // Only this prefix followed by exactly 16 lowercase hexadecimal digits matches, and links
        // and directories are left alone.
        static const std::string kOld = ".ddc-join-";
        if (name.size() == kOld.size() + 16 && name.compare(0, kOld.size(), kOld) == 0 &&
            name.find_first_not_of("0123456789abcdef", kOld.size()) == std::string::npos &&
            !it->is_symlink(ec) && it->is_regular_file(ec))
            ddc::RemoveFile(TextOf(it->path()).c_str());
    }
}

// What a finished signal's samples go through, as behind a whole run's
// engine: its resampler (the engine's), then the band limit into the staged
// I/Q file, or the audio sink. iq: the staged file, null for audio.
struct Finisher {
    // Owns the whole chain and is the sink that receives the samples first. The raw pointers below
    // look at sinks inside the chain, so they hold only while this one lives. Wrapping a sink
    // moves its owner and not the object, so they stay right.
    std::unique_ptr<ChannelSink> sink;
    ChannelSink* iq = nullptr;
    ChannelSink* kept = nullptr;  // iq=keep: the I/Q beside the audio
    ResamplingSink* resampler = nullptr;
};

bool MakeFinisher(const std::string& dir, const PartSignal& sig, StagedOutputs& staged,
                  const std::shared_ptr<ddc::audio::AudioOutputs>& audio, Finisher& out, std::string& why) {
    // The chain is built from the file outwards, each sink wrapping the one before it. Samples
    // pass through it the other way: resampler first, then band limit and file, or the audio sink.
    const PartFinish& f = sig.finish;
    ddc::Status failure;
    try {
        if (f.demodulated) {
#ifdef DDC_HAVE_AUDIO_FILES
            ddc::audio::AudioSinkOptions o = f.audio;
            o.directory = dir;
            o.outputs = audio;
            if (!ddc::audio::ParseAudioFormat(f.audioFormat, o.format)) {
                why = "the parts ask for the audio format '" + f.audioFormat +
                      "', which this ddc does not know";
                return false;
            }
            out.sink = ddc::audio::AudioSink::Create(o, failure);
            if (out.sink && f.keepIq) {
                // iq=keep: the channel's cf32 as the demodulator takes it.
                std::unique_ptr<ChannelSink> kept = staged.Stage(JoinPath(dir, f.iqFile), failure, 8);
                if (!kept) out.sink.reset();
                out.kept = kept.get();
                if (kept)
                    out.sink = std::make_unique<ddc::audio::TeeSink>(std::move(out.sink), std::move(kept));
            }
#else
            (void)audio;
            why = "this ddc was built without libsndfile: it cannot write the audio of these parts";
            return false;
#endif
        } else {
            out.sink = staged.Stage(JoinPath(dir, sig.file), failure,
                                    static_cast<int>(ddc::SampleBytes(f.conversion)));
            // Taken before any wrapping, so that FeedSignal later counts the bytes that reached
            // the file and not those that entered the chain.
            out.iq = out.sink.get();
            if (out.sink && f.bandwidth > 0) {
                std::vector<double> taps = ddc::audio::BandLimitTaps(f.bandwidth, f.rate, 0.4 * f.rate);
                // No taps means there is nothing to filter. A single tap of 1 leaves the samples
                // unchanged and keeps BandLimitSink in the chain, which receives cf32 and is given
                // the format of the output.
                if (taps.empty()) taps = {1.0};
                out.sink =
                    std::make_unique<ddc::audio::BandLimitSink>(std::move(out.sink), taps, f.conversion);
            }
        }
        if (!out.sink) {
            why = failure.Message();
            return false;
        }
        // With equal factors the rate stays the same and no resampler is needed; out.resampler
        // remains null, and FeedSignal then has no total to set.
        if (f.up != f.down) {
            // A mode or a band limit takes cf32, as behind the engine.
            const ddc::Conversion conversion =
                f.demodulated || f.bandwidth > 0 ? ddc::Conversion::Float : f.conversion;
            auto wrapper = std::make_unique<ResamplingSink>(
                std::move(out.sink), std::make_shared<const ResamplerFilter>(f.up, f.down), conversion);
            out.resampler = wrapper.get();
            out.sink = std::move(wrapper);
        }
    } catch (const std::invalid_argument& e) {
        why = std::string("the parts describe steps this ddc cannot make: ") + e.what();
        return false;
    }
    return true;
}

// One signal of the join: its sink and, for audio, its own files until
// they are put in place.
struct Feed {
    size_t signal = 0;
    Finisher finisher;
    // One per signal, so that the threads share no list of audio files. JoinParts merges the
    // records afterwards, in its fixed order.
    std::shared_ptr<ddc::audio::AudioOutputs> audio;
    // False with an empty why means halted or never started. JoinParts uses this to tell the
    // signal that caused a failure from those that stopped because of it.
    bool ok = false;
    std::string why;
};

// Reads one signal's parts into its sink, checking each part's checksum,
// and closes it. A finished signal's samples go in block by block, as the
// engine hands them to its sinks; ci16 parts in pieces of any size. False,
// with why, on a failure; with why empty when halted.
bool FeedSignal(const PartSet& set, Feed& feed, std::vector<char>& buffer,
                const std::function<bool()>& halted, const std::function<void(int64_t)>& report,
                std::string& why) {
    const PartRun& run = set.run;
    const PartSignal& sig = run.signals[feed.signal];
    const std::string who = "signal '" + sig.name + "': ";
    const int64_t elements = run.dataBytes / run.sampleBytes;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    ChannelSink& sink = *feed.finisher.sink;
    for (size_t k = 0; k < set.parts[feed.signal].size(); ++k) {
        const std::string& part = set.parts[feed.signal][k];
        std::FILE* in = ddc::OpenFile(part.c_str(), "rb");
        if (in == nullptr) {
            why = who + "cannot open " + part + ": " + SysError(errno) + "; nothing joined, nothing replaced";
            return false;
        }
        const Range range = SegmentBlocks(blocks, static_cast<int>(k), run.n);
        int64_t block = range.begin;
        Checksum sum;
        bool ok = true;
        for (;;) {
            // The size for a ci16 part, which is read by the bufferful until fread returns 0. A
            // finished part sets its own size for each block below.
            size_t want = buffer.size();
            if (sig.finished) {
                if (block >= range.end) break;
                // The difference of two running totals gives one block's samples without rounding
                // drift: totals of 100 and 164 mean 64 samples, which are 512 bytes of cf32.
                const int64_t samples =
                    OutputSamplesBefore(elements, run.isIQ, sig.decimation, block + 1, run.blockOrder) -
                    OutputSamplesBefore(elements, run.isIQ, sig.decimation, block, run.blockOrder);
                // Advanced before the test for an empty block; otherwise a block that yields no
                // samples would be repeated forever.
                ++block;
                want = static_cast<size_t>(samples) * 8;
                if (want == 0) continue;
                if (want > buffer.size()) buffer.resize(want);
            }
            if (!ok || halted()) break;
            const size_t n = std::fread(buffer.data(), 1, want, in);
            if (n == 0) break;
            sum.Update(buffer.data(), n);
            ok = sink.Write(buffer.data(), n);
            report(static_cast<int64_t>(n));
            if (sig.finished && n < want) break;  // the checksum or the size says what
        }
        // The error state is taken before fclose, which ends the stream and may change errno.
        const bool readFailed = std::ferror(in) != 0;
        const int readError = errno;
        std::fclose(in);
        // The order of these tests matters. A halt, a failed sink and a failed read can each leave
        // the sum over only some of the bytes, so they are reported before the checksum is
        // compared; otherwise the part would be blamed for them.
        if (halted()) {
            why.clear();
            return false;
        }
        if (!ok) {
            why = who + sink.status().Message() + "; nothing joined, nothing replaced";
            return false;
        }
        if (readFailed) {
            why = who + "reading " + part + " failed: " + SysError(readError) +
                  "; nothing joined, nothing replaced";
            return false;
        }
        // The bytes have already gone through the sink by now. They are only staged, and returning
        // false keeps JoinParts from putting them in place.
        if (sum.Hex() != set.checksums[feed.signal][k]) {
            why = part + ": its bytes are not those its segment wrote (checksum " + sum.Hex() +
                  ", recorded " + set.checksums[feed.signal][k] + "): rerun segment " + std::to_string(k) +
                  " with --segment " + std::to_string(k) + "/" + std::to_string(run.n) +
                  "; nothing joined, nothing replaced";
            return false;
        }
    }
    // The resampler's last outputs, as many as the recording makes.
    if (feed.finisher.resampler != nullptr)
        feed.finisher.resampler->SetTotal(
            ResampledTotal(elements, sig.decimation, sig.finish.up, sig.finish.down));
    const ddc::Status closed = sink.Close();
    // A ci16 part holds 4 bytes a sample, so 1000 samples must give 4000 bytes. For a finished
    // signal the size follows its output format. Audio has a null iq and is not measured this way.
    const int64_t want = sig.finished ? static_cast<int64_t>(ddc::SampleBytes(sig.finish.conversion)) *
                                            sig.finish.outputSamples
                                      : 4 * sig.totalSamples;
    ChannelSink* kept = feed.finisher.kept;
    // The I/Q kept beside the audio is counted on its own: 8 bytes for each cf32 sample that its
    // metadata announces.
    if (closed.ok() && kept != nullptr && kept->bytesWritten() != 8 * sig.finish.iqMeta.sampleCount) {
        why = who + "kept " + std::to_string(kept->bytesWritten()) + " bytes of I/Q where " +
              std::to_string(8 * sig.finish.iqMeta.sampleCount) +
              " were expected; nothing joined, nothing replaced";
        return false;
    }
    ChannelSink* iq = feed.finisher.iq;
    if (!closed.ok() || (iq != nullptr && iq->bytesWritten() != want)) {
        why = who +
              (closed.ok() ? "joined " + std::to_string(iq->bytesWritten()) + " bytes where " +
                                 std::to_string(want) + " were expected"
                           : closed.Message()) +
              "; nothing joined, nothing replaced";
        return false;
    }
    return true;
}

}  // namespace

// Expects a set without problems, whose parts and checksums are indexed like run.signals, and a
// directory locked by the caller. On false, why holds the reason and the parts are still there. A
// jobs value below 1 counts as 1.
bool JoinParts(const std::string& dir, const PartSet& set, std::string& why, const std::atomic<bool>* stop,
               const JoinProgress& progress, int jobs) {
    const PartRun& run = set.run;
    // Relaxed order is enough: the flag carries no other data with it, and the workers' results
    // reach this thread through join().
    auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    // A directory where an output goes would fail its rename after others
    // were replaced: refuse it before anything is.
    for (const std::string& path : KnownOutputs(dir, run)) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(PathOf(path), ec))) {
            why = path + " is a directory: remove it, then join again; nothing joined, nothing replaced";
            return false;
        }
    }
    StagedOutputs staged(false);
    // In the order a whole run's engine closes its channels (ascending
    // factor, then as given): the index lists the transmissions so.
    std::vector<size_t> order(run.signals.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A stable sort keeps signals with equal factors as they were given: decimations 8, 4, 8 give
    // the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return run.signals[a].decimation < run.signals[b].decimation;
    });
    // Every output staged first, here; then the signals joined on up to
    // `jobs` threads, each its own sink and audio files.
    std::vector<Feed> feeds(run.signals.size());
    for (size_t s : order) {
        const PartSignal& sig = run.signals[s];
        // feeds is indexed by signal, not by place in order. Its size is fixed before the threads
        // start, so the references they take into it stay valid.
        Feed& f = feeds[s];
        f.signal = s;
#ifdef DDC_HAVE_AUDIO_FILES
        f.audio = std::make_shared<ddc::audio::AudioOutputs>();
#endif
        if (sig.finished) {
            if (!MakeFinisher(dir, sig, staged, f.audio, f.finisher, why)) {
                why = "signal '" + sig.name + "': " + why + "; nothing joined, nothing replaced";
                return false;
            }
            continue;
        }
        ddc::Status failure;
        f.finisher.sink = staged.Stage(JoinPath(dir, sig.file), failure);
        f.finisher.iq = f.finisher.sink.get();
        if (!f.finisher.sink) {
            why = "signal '" + sig.name + "': " + failure.Message() + "; nothing joined, nothing replaced";
            return false;
        }
    }
    int64_t totalBytes = 0;
    for (const PartSignal& sig : run.signals) totalBytes += sig.partSampleBytes() * sig.totalSamples;
    std::atomic<int64_t> doneBytes{0};
    std::atomic<bool> failed{false};
    std::mutex progressLock;
    const auto report = [&](int64_t bytes) {
        // fetch_add returns the value before the addition, so this call's bytes are added once
        // more. The lock below keeps two threads from being in the callback together.
        const int64_t done = doneBytes.fetch_add(bytes) + bytes;
        if (!progress) return;
        std::lock_guard<std::mutex> lock(progressLock);
        progress(done, totalBytes);
    };
    const std::function<bool()> halted = [&] { return stopped() || failed.load(std::memory_order_relaxed); };
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each thread keeps one buffer, 4 MiB at first, for all the signals it takes; FeedSignal
        // enlarges it when a block needs more.
        std::vector<char> buffer(size_t{4} << 20);
        // The shared counter hands each signal to exactly one thread. With three signals, a thread
        // that draws 3 or more is done.
        for (size_t i; (i = next.fetch_add(1)) < order.size();) {
            Feed& f = feeds[order[i]];
            if (halted()) return;
            // Nothing may leave a thread: a failure is this signal's.
            try {
                f.ok = FeedSignal(set, f, buffer, halted, report, f.why);
            } catch (const std::bad_alloc&) {
                f.ok = false;
                f.why = "signal '" + run.signals[f.signal].name +
                        "': out of memory; nothing joined, nothing replaced";
            } catch (const std::exception& e) {
                f.ok = false;
                f.why = "signal '" + run.signals[f.signal].name + "': " + e.what() +
                        "; nothing joined, nothing replaced";
            }
            if (!f.ok) failed = true;
        }
    };
    // Eight jobs for three signals give three threads, and 0 jobs count as one. With one thread or
    // none, the work is done on the calling thread.
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(1, jobs)), order.size());
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        try {
            for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked: those that started do the rest.
        }
        // If not even the first thread could start, this one does everything. Those that did start
        // have to be joined, since destroying a std::thread that is still joinable ends the
        // process.
        if (pool.empty()) work();
        for (std::thread& t : pool) t.join();
    }
    if (stopped()) {
        why = "interrupted";
        return false;
    }
    // The first signal that failed, in order (the others may have been
    // halted by it).
    for (size_t s : order)
        if (!feeds[s].ok && !feeds[s].why.empty()) {
            why = feeds[s].why;
            return false;
        }
    for (size_t s : order)
        if (!feeds[s].ok) {
            why = "interrupted";
            return false;
        }
#ifdef DDC_HAVE_AUDIO_FILES
    // The audio files, and the transmissions in the order of their signals.
    auto audio = std::make_shared<ddc::audio::AudioOutputs>();
    // The threads finish in any order; going through order makes the merged list, and with it the
    // index, independent of their timing.
    for (size_t s : order) {
        if (!feeds[s].audio) continue;
        for (const ddc::audio::TransmissionRecord& r : feeds[s].audio->records()) audio->Add(r);
    }
#endif
    // The metadata staged too: a write that fails (a full disk) fails here,
    // before any output is replaced.
    auto stageText = [&](const std::string& path, const std::string& text, std::string& problem) {
        // Stages one text output. closed starts out as the staging failure, so a single test
        // covers both a sink that could not be made and one that failed to close.
        ddc::Status failure;
        std::unique_ptr<ChannelSink> sink = staged.Stage(path, failure, 1);
        ddc::Status closed = failure;
        if (sink) {
            sink->Write(text.data(), text.size());
            closed = sink->Close();
        }
        if (!closed.ok()) problem = closed.Message();
        return closed.ok();
    };
    for (const PartSignal& sig : run.signals) {
        if (sig.metaFile.empty()) continue;
        std::string problem;
        if (!stageText(JoinPath(dir, sig.metaFile), sig.metaText, problem)) {
            why = "signal '" + sig.name + "': " + problem + "; nothing joined, nothing replaced";
            return false;
        }
    }
#ifdef DDC_HAVE_AUDIO_FILES
    // iq=keep: the kept I/Q's metadata, an annotation per transmission.
    for (size_t s : order) {
        const PartSignal& sig = run.signals[s];
        if (!sig.finished || !sig.finish.keepIq) continue;
        ChannelMeta meta = sig.finish.iqMeta;
        for (const ddc::audio::TransmissionRecord& t : feeds[s].audio->records())
            if (t.channel == sig.finish.audio.name)
                meta.transmissions.push_back({t.sampleStart, t.sampleCount, sig.finish.iqLowerHz,
                                              sig.finish.iqUpperHz, t.peakDbfs, t.meanDbfs});
        std::string problem;
        if (!stageText(JoinPath(dir, sig.finish.iqMetaFile), MakeSigmfMeta(meta), problem)) {
            why = "signal '" + sig.name + "': " + problem + "; nothing joined, nothing replaced";
            return false;
        }
    }
#endif
#ifdef DDC_HAVE_AUDIO_FILES
    // The index of the transmissions the squelches found, as a whole run writes it.
    const bool squelched = Squelched(run);
    if (squelched) {
        const std::string texts[] = {ddc::audio::TransmissionsCsv(audio->records()),
                                     ddc::audio::TransmissionsJson(audio->records())};
        for (size_t i = 0; i < 2; ++i) {
            std::string problem;
            if (!stageText(JoinPath(dir, kIndexFiles[i]), texts[i], problem)) {
                why = "the index " + JoinPath(dir, kIndexFiles[i]) + ": " + problem +
                      "; nothing joined, nothing replaced";
                return false;
            }
        }
    }
#endif
    // The last look at the stop flag. From here on JoinParts does not react to an interrupt, which
    // could otherwise leave some outputs new and others old.
    if (stopped()) {
        why = "interrupted";
        return false;
    }
    // Every file complete: each channel's old metadata goes, then its data
    // and its new metadata are renamed into place; then the audio files and
    // the index.
    bool anyPlaced = false;
    for (const PartSignal& sig : run.signals) {
        const bool demodulated = sig.finished && sig.finish.demodulated;
        if (demodulated && !sig.finish.keepIq) continue;
        // An I/Q output, or the I/Q kept beside the audio.
        const std::string data = JoinPath(dir, demodulated ? sig.finish.iqFile : sig.file);
        const std::string meta = demodulated ? sig.finish.iqMetaFile : sig.metaFile;
        const std::string metaPath = meta.empty() ? std::string() : JoinPath(dir, meta);
        ddc::Status done;
        // Cleared so that an ENOENT from an earlier call cannot pass for this one's. ENOENT itself
        // is no failure: there was no old metadata to remove.
        errno = 0;
        if (!metaPath.empty() && !ddc::RemoveFile(metaPath.c_str()) && errno != ENOENT)
            done = ddc::Status::Fail(ddc::Status::Code::Write, "cannot replace", metaPath, errno);
        // The old metadata is gone before the new data arrives, so a crash in between leaves data
        // without a description instead of data with the wrong one.
        if (done.ok()) done = staged.Commit(data, "", "");
        if (done.ok() && !metaPath.empty()) done = staged.Commit(metaPath, "", "");
        if (!done.ok()) {
            why = "signal '" + sig.name + "': " + done.Message() + " (the parts are kept" +
                  (anyPlaced ? "; the channels before it are joined)" : "; nothing replaced)");
            return false;
        }
        // Once this is set a failure can no longer say that nothing was replaced; the messages
        // choose their ending by it.
        anyPlaced = true;
    }
#ifdef DDC_HAVE_AUDIO_FILES
    for (size_t s : order) {
        if (!feeds[s].audio) continue;
        const ddc::Status placed = feeds[s].audio->PutInPlace();
        if (!placed.ok()) {
            why = "audio: " + placed.Message() + " (the parts are kept" +
                  (anyPlaced ? "; the outputs before it are joined)" : "; nothing replaced)");
            return false;
        }
        anyPlaced = anyPlaced || !feeds[s].audio->placed().empty();
    }
    // The index goes last, so that when it is renamed into place the outputs before it are already
    // there.
    if (squelched)
        for (const char* name : kIndexFiles) {
            const ddc::Status done = staged.Commit(JoinPath(dir, name), "", "");
            if (!done.ok()) {
                why = "the index " + JoinPath(dir, name) + ": " + done.Message() +
                      " (the parts are kept; the channels are joined)";
                return false;
            }
        }
#endif
    // Reached only with every output in place. The parts' metadata goes before their samples, so a
    // stop in between leaves no metadata that names parts already deleted.
    for (const std::string& m : set.metas) ddc::RemoveFile(m.c_str());
    for (const auto& parts : set.parts)
        for (const std::string& p : parts) ddc::RemoveFile(p.c_str());
    ddc::SyncDirectory(dir.c_str());
    return true;
}

// Returns kExitBadInput if the argument is not a directory, kExitRunFailed if the lock, the parts
// or the join fail, and the watch's own code after a signal. Errors go to err, the summary to out.
int JoinCommand(const JoinArgs& args, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathOf(args.dir), ec)) {
        err << "ddc: error: " << args.dir
            << " is not a directory: give the output directory of the segments\n";
        return kExitBadInput;
    }
    // One writer per directory: no run, and no other join, beside this one.
    ddc::DirectoryLock lock;
    std::string holder;
    errno = 0;
    if (!lock.Acquire(args.dir, "pid " + std::to_string(CurrentProcessId()) + ": ddc join " + args.dir,
                      holder)) {
        // Saved at once, because building and printing the message may change errno. EWOULDBLOCK
        // means that someone else holds the lock; other values mean that it could not be taken at
        // all.
        const int why = errno;
        err << "ddc: error: "
            << Printable(why == EWOULDBLOCK
                             ? args.dir + " is in use by another run (" +
                                   (holder.empty() ? std::string("it did not say which") : holder) +
                                   "): wait for it to end, then join"
                             : "cannot lock " + args.dir + ": " + std::strerror(why))
            << "\n";
        return kExitRunFailed;
    }
    // Checked under the lock, so that another run that takes the lock cannot change the parts
    // between the check and the join. Clearing comes next because it needs the signals' names from
    // set. It happens before the problems are looked at, so leftovers go even when the join is
    // refused.
    PartSet set = CheckParts(args.dir);
    // What a join that was killed left: its staged outputs (and, from earlier
    // versions, .ddc-join-XXXXXXXXXXXXXXXX), ours alone to remove under the lock.
    RemoveJoinLeftovers(args.dir, set);
    if (!set.problems.empty()) {
        for (const std::string& p : set.problems) err << "ddc: error: " << Printable(p) << "\n";
        err << "ddc: error: nothing joined, nothing replaced\n";
        return kExitRunFailed;
    }
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    InterruptWatch watch;
    // Progress in the input's samples: the parts' bytes read, as a share of
    // the recording they came from.
    const PartRun& run = set.run;
    ProgressPrinter printer(args.quiet ? ProgressMode::None : args.progress, err, run.sampleBytes,
                            static_cast<double>(run.rate));
    // A quarter of the parts' bytes shows as a quarter of the recording: 100 of 400 with a
    // dataBytes of 1000 gives 250. Doubles keep the product from overflowing int64_t, and a total
    // of 0 is skipped to avoid dividing by it.
    const JoinProgress progress = [&](int64_t done, int64_t total) {
        if (total > 0)
            printer.Update(static_cast<int64_t>(static_cast<double>(run.dataBytes) *
                                                static_cast<double>(done) / static_cast<double>(total)),
                           run.dataBytes);
    };
    bool joined = false;
    try {
        joined = JoinParts(args.dir, set, why, watch.flag(), progress, args.jobs);
    } catch (const std::bad_alloc&) {
        why = "out of memory; nothing joined, nothing replaced";
    }
    if (joined)
        printer.Finish();
    else
        printer.Abort();
    if (!joined) {
        // Asked only when the join has failed. A signal that comes after JoinParts last looked at
        // the flag lets it finish, and the command then reports success.
        if (watch.signal() != 0) {
            err << "ddc: interrupted by " << watch.signalName() << ": nothing joined, nothing replaced\n";
            return watch.exitCode();
        }
        err << "ddc: error: " << Printable(why) << "\n";
        return kExitRunFailed;
    }
    if (!args.quiet) {
        for (const PartSignal& s : set.run.signals) {
            if (s.finished && s.finish.demodulated) {
                out << "joined " << Printable(s.name) << ": " << Printable(JoinedPath(args.dir, s.file))
                    << ", audio at " << s.finish.audio.audioRate << " S/s from " << set.run.n << " parts\n";
                continue;
            }
            out << "joined " << Printable(s.name) << ": " << Printable(JoinedPath(args.dir, s.file)) << ", "
                << (s.finished ? s.finish.outputSamples : s.totalSamples) << " samples from " << set.run.n
                << " parts\n";
        }
        out << "joined in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s\n";
    }
    return kExitOk;
}

}  // namespace ddc::cli

// The work after a survey's pass (the floor, the picture) runs on one
// thread while the engine's workers stand idle: split into contiguous parts
// on a few threads, it leaves the pass's end sooner.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace ddc::survey {

// f(begin, end) over [0, n) in up to 8 parts of at least minPart each,
// the first on the calling thread. A thread that cannot be made runs its
// part here; the first exception of any part is rethrown after all end.
template <class F>
void ForParts(int64_t n, int64_t minPart, const F& f) {
    const int64_t cores = std::max<int64_t>(1, std::thread::hardware_concurrency());
    const int64_t parts =
        std::clamp<int64_t>(n / std::max<int64_t>(1, minPart), 1, std::min<int64_t>(8, cores));
    if (parts <= 1) {
        f(int64_t{0}, n);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
    auto run = [&](int64_t p) {
        try {
            f(n * p / parts, n * (p + 1) / parts);
        } catch (...) {
            errors[static_cast<size_t>(p)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(parts - 1));
    for (int64_t p = 1; p < parts; ++p) {
        try {
            threads.emplace_back(run, p);
        } catch (const std::system_error&) {
            run(p);
        }
    }
    run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace ddc::survey

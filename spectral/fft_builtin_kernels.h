// Kernels of the built-in FFT, written once over an eight-lane float vector.
//
// Included by each instruction-set source (fft_builtin_<isa>.cpp) inside an
// anonymous namespace, after that source has defined the vector type V and:
//   Load/Store (32-byte aligned), StoreU, Set1, Add, Sub, Mul,
//   MulAdd(a,b,c) = a*b+c, MulSub(a,b,c) = a*b-c, Reverse (slot s <- 7-s),
//   LoadSplit/StoreJoin(U): 8 interleaved complex <-> real and imaginary
//   vectors with slot s holding complex kLaneOrder[s],
//   TransposeIn/TransposeOut: 8 complex of each of 8 rows <-> 8 buffer rows
//   (slot s holding row kLaneOrder[s]), Prefetch, and kRadix8 (whether the
//   set has the registers for radix-8 butterflies).
// Nothing here may use the standard library: its inline functions would be
// compiled with this source's instruction set and could be picked by the
// linker for other sources too.

// Complex product x * w of split vectors.
inline void CMul(V& xr, V& xi, V wr, V wi) {
    const V r = MulSub(xr, wr, Mul(xi, wi));
    xi = MulAdd(xr, wi, Mul(xi, wr));
    xr = r;
}

// x * conj(w).
inline void CMulConj(V& xr, V& xi, V wr, V wi) {
    const V r = MulAdd(xr, wr, Mul(xi, wi));
    xi = MulSub(xi, wr, Mul(xr, wi));
    xr = r;
}

// Radix-4 decimation-in-frequency butterfly on buffer rows p, p+s, p+2s, p+3s
// (sf = s * kRowFloats). Outputs go in bit-reversed order of k (0, 2, 1, 3),
// so that nested stages of any radix give a plain bit-reversed result. The
// twiddles are already conjugated for the inverse.
template <bool Inv, bool Tw>
inline void Radix4(float* p, size_t sf, V w1r, V w1i, V w2r, V w2i, V w3r, V w3i) {
    const V a0r = Load(p), a0i = Load(p + 8);
    const V a1r = Load(p + sf), a1i = Load(p + sf + 8);
    const V a2r = Load(p + 2 * sf), a2i = Load(p + 2 * sf + 8);
    const V a3r = Load(p + 3 * sf), a3i = Load(p + 3 * sf + 8);
    const V t0r = Add(a0r, a2r), t0i = Add(a0i, a2i);
    const V t1r = Sub(a0r, a2r), t1i = Sub(a0i, a2i);
    const V t2r = Add(a1r, a3r), t2i = Add(a1i, a3i);
    const V t3r = Sub(a1r, a3r), t3i = Sub(a1i, a3i);
    V y0r = Add(t0r, t2r), y0i = Add(t0i, t2i);
    V y2r = Sub(t0r, t2r), y2i = Sub(t0i, t2i);
    V y1r, y1i, y3r, y3i;
    if (!Inv) {  // y1 = t1 - i t3, y3 = t1 + i t3
        y1r = Add(t1r, t3i);
        y1i = Sub(t1i, t3r);
        y3r = Sub(t1r, t3i);
        y3i = Add(t1i, t3r);
    } else {
        y1r = Sub(t1r, t3i);
        y1i = Add(t1i, t3r);
        y3r = Add(t1r, t3i);
        y3i = Sub(t1i, t3r);
    }
    if (Tw) {
        CMul(y1r, y1i, w1r, w1i);
        CMul(y2r, y2i, w2r, w2i);
        CMul(y3r, y3i, w3r, w3i);
    }
    Store(p, y0r);
    Store(p + 8, y0i);
    Store(p + sf, y2r);
    Store(p + sf + 8, y2i);
    Store(p + 2 * sf, y1r);
    Store(p + 2 * sf + 8, y1i);
    Store(p + 3 * sf, y3r);
    Store(p + 3 * sf + 8, y3i);
}

// Radix-8 butterfly on buffer rows p + k s, k < 8 (sf = s * kRowFloats): a
// radix-2 step, the fixed eighth-turn rotations, then two radix-4 steps (even
// bins to rows 0..3, odd bins to rows 4..7), outputs in bit-reversed order of
// k. Twiddle k is (wre[t k], +-wim[t k]) when Tw.
template <bool Inv, bool Tw>
inline void Radix8(float* p, size_t sf, const float* wre, const float* wim, size_t t) {
    const V r = Set1(0.70710678118654752440f);
    V br[4], bi[4], cr[4], ci[4];
    for (size_t m = 0; m < 4; ++m) {
        const V ar = Load(p + m * sf), ai = Load(p + m * sf + 8);
        const V er = Load(p + (m + 4) * sf), ei = Load(p + (m + 4) * sf + 8);
        br[m] = Add(ar, er);
        bi[m] = Add(ai, ei);
        cr[m] = Sub(ar, er);
        ci[m] = Sub(ai, ei);
    }
    // c_m *= w8^m: w8 = (1 - i)/sqrt2 forward, its conjugate for the inverse.
    const V x1 = cr[1], y1 = ci[1], x2 = cr[2], y2 = ci[2], x3 = cr[3], y3 = ci[3];
    if (!Inv) {
        cr[1] = Mul(Add(x1, y1), r);
        ci[1] = Mul(Sub(y1, x1), r);
        cr[2] = y2;
        ci[2] = Sub(Set1(0.0f), x2);
        cr[3] = Mul(Sub(y3, x3), r);
        ci[3] = Mul(Sub(Sub(Set1(0.0f), x3), y3), r);
    } else {
        cr[1] = Mul(Sub(x1, y1), r);
        ci[1] = Mul(Add(x1, y1), r);
        cr[2] = Sub(Set1(0.0f), y2);
        ci[2] = x2;
        cr[3] = Mul(Sub(Sub(Set1(0.0f), x3), y3), r);
        ci[3] = Mul(Sub(x3, y3), r);
    }
    static const unsigned char kBin[2][4] = {{0, 4, 2, 6}, {1, 5, 3, 7}};  // bin of row q
    for (size_t g = 0; g < 2; ++g) {
        V* xr = g == 0 ? br : cr;
        V* xi = g == 0 ? bi : ci;
        const V t0r = Add(xr[0], xr[2]), t0i = Add(xi[0], xi[2]);
        const V t1r = Sub(xr[0], xr[2]), t1i = Sub(xi[0], xi[2]);
        const V t2r = Add(xr[1], xr[3]), t2i = Add(xi[1], xi[3]);
        const V t3r = Sub(xr[1], xr[3]), t3i = Sub(xi[1], xi[3]);
        V yr[4], yi[4];
        yr[0] = Add(t0r, t2r);
        yi[0] = Add(t0i, t2i);
        yr[1] = Sub(t0r, t2r);
        yi[1] = Sub(t0i, t2i);
        if (!Inv) {
            yr[2] = Add(t1r, t3i);
            yi[2] = Sub(t1i, t3r);
            yr[3] = Sub(t1r, t3i);
            yi[3] = Add(t1i, t3r);
        } else {
            yr[2] = Sub(t1r, t3i);
            yi[2] = Add(t1i, t3r);
            yr[3] = Add(t1r, t3i);
            yi[3] = Sub(t1i, t3r);
        }
        for (size_t q = 0; q < 4; ++q) {
            const size_t k = kBin[g][q];
            if (Tw && k != 0) {
                const V wr = Set1(wre[t * k]);
                const V wi = Set1(Inv ? -wim[t * k] : wim[t * k]);
                CMul(yr[q], yi[q], wr, wi);
            }
            float* o = p + (4 * g + q) * sf;
            Store(o, yr[q]);
            Store(o + 8, yi[q]);
        }
    }
}

// 2^m-point transforms of the eight lanes of buffer rows 0..2^m-1, in place,
// output row p holding bin rev(p).
// log2 of the radix of the last stage of a 2^m-point column transform:
// radix-8 stages first (where the vector set has the registers for them),
// then one radix-4 or radix-2 stage.
inline int LastStageOrder(int m) {
    if (kRadix8) return m % 3 == 0 ? 3 : m % 3;
    return m % 2 == 0 ? 2 : 1;
}

// With skipLast the last stage (radix 8, 4 or 2 over adjacent rows, no
// twiddles) is left to FinalStage.
template <bool Inv>
void ColumnFFT(float* buf, int m, const Plan& plan, bool skipLast = false) {
    const size_t rows = size_t{1} << m;
    const float* wre = plan.colRe;
    const float* wim = plan.colIm;
    const size_t stop = skipLast ? size_t{1} << LastStageOrder(m) : 1;
    size_t len = rows;
    for (; kRadix8 && len >= 8 && len > stop; len >>= 3) {
        const size_t s = len >> 3;
        const size_t sf = s * kRowFloats;
        const size_t step = (size_t{1} << plan.colOrderMax) / len;
        for (size_t base = 0; base < rows; base += len)
            Radix8<Inv, false>(buf + base * kRowFloats, sf, wre, wim, 0);
        for (size_t j = 1; j < s; ++j)
            for (size_t base = 0; base < rows; base += len)
                Radix8<Inv, true>(buf + (base + j) * kRowFloats, sf, wre, wim, j * step);
    }
    for (; len >= 4 && len > stop; len >>= 2) {
        const size_t s = len >> 2;
        const size_t sf = s * kRowFloats;
        const size_t step = (size_t{1} << plan.colOrderMax) / len;
        const V one = Set1(0.0f);
        for (size_t base = 0; base < rows; base += len)
            Radix4<Inv, false>(buf + base * kRowFloats, sf, one, one, one, one, one, one);
        for (size_t j = 1; j < s; ++j) {
            const size_t t1 = j * step, t2 = 2 * j * step, t3 = 3 * j * step;
            const V w1r = Set1(wre[t1]), w1i = Set1(Inv ? -wim[t1] : wim[t1]);
            const V w2r = Set1(wre[t2]), w2i = Set1(Inv ? -wim[t2] : wim[t2]);
            const V w3r = Set1(wre[t3]), w3i = Set1(Inv ? -wim[t3] : wim[t3]);
            for (size_t base = 0; base < rows; base += len)
                Radix4<Inv, true>(buf + (base + j) * kRowFloats, sf, w1r, w1i, w2r, w2i, w3r, w3i);
        }
    }
    if (len == 2 && len > stop) {
        for (size_t base = 0; base < rows; base += 2) {
            float* p = buf + base * kRowFloats;
            const V ar = Load(p), ai = Load(p + 8);
            const V br = Load(p + kRowFloats), bi = Load(p + kRowFloats + 8);
            Store(p, Add(ar, br));
            Store(p + 8, Add(ai, bi));
            Store(p + kRowFloats, Sub(ar, br));
            Store(p + kRowFloats + 8, Sub(ai, bi));
        }
    }
}

// The last stage of ColumnFFT with its outputs handed to `sink` (row, re,
// im) instead of the buffer: radix 2^(m mod 3), or 8, over adjacent rows.
template <bool Inv, class Sink>
void FinalStage(const float* buf, int m, const Sink& sink) {
    const size_t rows = size_t{1} << m;
    const int r = LastStageOrder(m) % 3;
    if (r == 1) {
        for (size_t base = 0; base < rows; base += 2) {
            const float* p = buf + base * kRowFloats;
            const V ar = Load(p), ai = Load(p + 8);
            const V br = Load(p + kRowFloats), bi = Load(p + kRowFloats + 8);
            sink(base, Add(ar, br), Add(ai, bi));
            sink(base + 1, Sub(ar, br), Sub(ai, bi));
        }
        return;
    }
    if (r == 2) {
        for (size_t base = 0; base < rows; base += 4) {
            const float* p = buf + base * kRowFloats;
            const V a0r = Load(p), a0i = Load(p + 8);
            const V a1r = Load(p + kRowFloats), a1i = Load(p + kRowFloats + 8);
            const V a2r = Load(p + 2 * kRowFloats), a2i = Load(p + 2 * kRowFloats + 8);
            const V a3r = Load(p + 3 * kRowFloats), a3i = Load(p + 3 * kRowFloats + 8);
            const V t0r = Add(a0r, a2r), t0i = Add(a0i, a2i);
            const V t1r = Sub(a0r, a2r), t1i = Sub(a0i, a2i);
            const V t2r = Add(a1r, a3r), t2i = Add(a1i, a3i);
            const V t3r = Sub(a1r, a3r), t3i = Sub(a1i, a3i);
            sink(base, Add(t0r, t2r), Add(t0i, t2i));
            sink(base + 1, Sub(t0r, t2r), Sub(t0i, t2i));
            if (!Inv) {
                sink(base + 2, Add(t1r, t3i), Sub(t1i, t3r));
                sink(base + 3, Sub(t1r, t3i), Add(t1i, t3r));
            } else {
                sink(base + 2, Sub(t1r, t3i), Add(t1i, t3r));
                sink(base + 3, Add(t1r, t3i), Sub(t1i, t3r));
            }
        }
        return;
    }
    alignas(64) float tmp[8 * kRowFloats];
    for (size_t base = 0; base < rows; base += 8) {
        const float* p = buf + base * kRowFloats;
        for (size_t j = 0; j < 8 * kRowFloats; j += 8) Store(tmp + j, Load(p + j));
        Radix8<Inv, false>(tmp, kRowFloats, nullptr, nullptr, 0);
        for (size_t q = 0; q < 8; ++q)
            sink(base + q, Load(tmp + q * kRowFloats), Load(tmp + q * kRowFloats + 8));
    }
}

inline size_t ReverseBits(size_t v, int bits) {
    uint32_t x = static_cast<uint32_t>(v);
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    x = (x >> 16) | (x << 16);
    return bits == 0 ? 0 : static_cast<size_t>(x >> (32 - bits));
}

// Block twiddles w_L^(rev(p) * c) of the block starting at column c, as
// (re, im) float pairs for each buffer row p.
inline const float* BlockTwiddles(const Level& lv, size_t block, float* scratch) {
    const size_t rows = size_t{1} << lv.colOrder;
    if (lv.blockTw != nullptr) return lv.blockTw + 2 * rows * block;
    const size_t hiIndex = block >> lv.loBlocksLog2;
    const size_t loIndex = block & ((size_t{1} << lv.loBlocksLog2) - 1);
    const double* hi = lv.blockHi + 2 * rows * hiIndex;
    const double* lo = lv.blockLo + 2 * rows * loIndex;
    for (size_t p = 0; p < rows; ++p) {
        const double hr = hi[2 * p], hm = hi[2 * p + 1];
        const double lr = lo[2 * p], lm = lo[2 * p + 1];
        scratch[2 * p] = static_cast<float>(hr * lr - hm * lm);
        scratch[2 * p + 1] = static_cast<float>(hr * lm + hm * lr);
    }
    return scratch;
}

// Brings the next row of a long transform towards the core while the
// current one is worked on in L2: a few lines at every step of its passes,
// so that the row pass streams from memory instead of waiting for it.
struct Ahead {
    const char* next = nullptr;
    const char* end = nullptr;
    size_t lines = 0;  // cache lines per step
    void Step() {
        for (size_t i = 0; i < lines && next < end; ++i, next += 64) PrefetchL2(next);
    }
};

// Column transforms of one block of eight columns, then the level's
// twiddles: the block starts at `from` (rows `fromStride` complex apart) and
// its result goes to `to` (rows `toStride` apart); `block` is its index in the
// level (c / 8). With `prefetch` the same lines of the next block are asked for.
template <bool Inv>
void ColumnBlock(const Plan& plan, const Level& lv, const float* from, size_t fromStride, float* to,
                 size_t toStride, size_t block, float* work, bool prefetch, const uint16_t* toRow = nullptr) {
    const size_t rows = size_t{1} << lv.colOrder;
    float* buf = work;
    float* scratch = work + kColumnBufferFloats;
    for (size_t m = 0; m < rows; ++m) {
        const float* row = from + 2 * m * fromStride;
        if (prefetch) Prefetch(row + 16);
        V re, im;
        LoadSplit(row, re, im);
        Store(buf + m * kRowFloats, re);
        Store(buf + m * kRowFloats + 8, im);
    }
    if (lv.fullTw != nullptr) {
        ColumnFFT<Inv>(buf, lv.colOrder, plan, true);
        const float* tw = lv.fullTw + block * rows * kRowFloats;
        FinalStage<Inv>(buf, lv.colOrder, [tw, to, toStride, toRow](size_t p, V xr, V xi) {
            const V wr = Load(tw + p * kRowFloats), wi = Load(tw + p * kRowFloats + 8);
            if (Inv) {
                CMulConj(xr, xi, wr, wi);
            } else {
                CMul(xr, xi, wr, wi);
            }
            StoreJoin(to + 2 * (toRow != nullptr ? toRow[p] : p) * toStride, xr, xi);
        });
        return;
    }
    ColumnFFT<Inv>(buf, lv.colOrder, plan);
    const float* bt = BlockTwiddles(lv, block, scratch);
    for (size_t p = 0; p < rows; ++p) {
        const V lr = Load(lv.laneTw + p * kRowFloats), li = Load(lv.laneTw + p * kRowFloats + 8);
        const V br = Set1(bt[2 * p]), bi = Set1(bt[2 * p + 1]);
        V wr = lr, wi = li;
        CMul(wr, wi, br, bi);
        V xr = Load(buf + p * kRowFloats), xi = Load(buf + p * kRowFloats + 8);
        if (Inv) {
            CMulConj(xr, xi, wr, wi);
        } else {
            CMul(xr, xi, wr, wi);
        }
        StoreJoin(to + 2 * (toRow != nullptr ? toRow[p] : p) * toStride, xr, xi);
    }
}

// Rows of a panel whose runs are asked for ahead of the one being copied in.
constexpr size_t kRunsAhead = 8;

// One column level on an array of 2^lv.order points (rows of C points):
// the column transforms, then the level's twiddles. src and dst may be equal.
// Output row p (bin rev(p)) goes to row toRow[p] where toRow is given.
//
// With a panel (kPanelFloats in the work area) the level goes through it a
// panel of columns at a time: each row's part of the panel is copied in as
// one contiguous run of 4 kPanelFloats / R bytes, transformed there a block at
// a time, and copied back. Long levels, whose columns are strided by whole
// pages, then read and write memory in runs of several lines instead of one
// line per row and block. The arithmetic is that of the plain path, bit for
// bit.
//
// The copy asks for the runs kRunsAhead rows further on. The rows lie a
// power of two apart and share the same few sets of every cache level: a
// whole next panel asked for during this one's butterflies evicts itself
// before it is read, while a few rows ahead stay in the caches until used.
template <bool Inv>
void ColumnLevel(const Plan& plan, const Level& lv, const float* src, float* dst, float* work,
                 Ahead* ahead = nullptr, float* panel = nullptr, const uint16_t* toRow = nullptr) {
    const size_t rows = size_t{1} << lv.colOrder;
    const size_t cols = size_t{1} << (lv.order - lv.colOrder);
    const size_t width = kPanelFloats / (2 * rows);  // complex columns of a panel
    // Up to 64 rows the hardware follows the columns' streams by itself, and
    // the copies would only cost.
    if (panel == nullptr || toRow != nullptr || rows < 128 || width < 16 || cols < 2 * width) {
        for (size_t c = 0; c < cols; c += 8) {
            if (ahead != nullptr) ahead->Step();
            ColumnBlock<Inv>(plan, lv, src + 2 * c, cols, dst + 2 * c, cols, c / 8, work, c + 8 < cols,
                             toRow);
        }
        return;
    }
    const size_t runBytes = 2 * width * sizeof(float);
    const size_t blocks = width / 8;
    for (size_t c0 = 0; c0 < cols; c0 += width) {
        for (size_t m = 0; m < rows; ++m) {
            if (m + kRunsAhead < rows) {
                const float* run = src + 2 * ((m + kRunsAhead) * cols + c0);
                for (size_t l = 0; l < 2 * width; l += 16) Prefetch(run + l);
            }
            __builtin_memcpy(panel + 2 * m * width, src + 2 * (m * cols + c0), runBytes);
        }
        for (size_t b = 0; b < blocks; ++b)
            ColumnBlock<Inv>(plan, lv, panel + 16 * b, width, panel + 16 * b, width, c0 / 8 + b, work, false);
        for (size_t m = 0; m < rows; ++m)
            __builtin_memcpy(dst + 2 * (m * cols + c0), panel + 2 * m * width, runBytes);
    }
}

// Leaf in place: each row of 2^m points transformed, bit-reversed order.
template <bool Inv>
void LeafInPlace(const Plan& plan, float* x, size_t rowCount, int m, float* work, Ahead* ahead = nullptr) {
    const size_t len = size_t{1} << m;
    float* buf = work;
    for (size_t g = 0; g < rowCount; g += 8) {
        if (ahead != nullptr) ahead->Step();
        float* rp[8];
        for (size_t i = 0; i < 8; ++i) rp[i] = x + 2 * (g + i) * len;
        for (size_t q = 0; q < len; q += 8) TransposeIn(rp, 2 * q, buf + q * kRowFloats);
        ColumnFFT<Inv>(buf, m, plan);
        for (size_t q = 0; q < len; q += 8) TransposeOut(buf + q * kRowFloats, rp, 2 * q);
    }
}

// Leaf writing natural order: x holds rowCount rows of 2^m points in the
// bit-reversed state of the levels above; the result goes to dst, scaled.
// Rows rev(k0..k0+7) go together so that each output row of the buffer is
// eight consecutive bins.
template <bool Inv>
void LeafNatural(const Plan& plan, const float* x, float* dst, size_t rowCount, int m, float* work,
                 float scale) {
    const size_t len = size_t{1} << m;
    int rowBits = 0;
    while ((size_t{1} << rowBits) < rowCount) ++rowBits;
    float* buf = work;
    const V k = Set1(scale);
    for (size_t k0 = 0; k0 < rowCount; k0 += 8) {
        const float* rp[8];
        for (size_t i = 0; i < 8; ++i) rp[i] = x + 2 * len * ReverseBits(k0 + i, rowBits);
        for (size_t q = 0; q < len; q += 8) TransposeIn(rp, 2 * q, buf + q * kRowFloats);
        ColumnFFT<Inv>(buf, m, plan, true);
        float* to = dst + 2 * k0;
        const uint16_t* rev = plan.leafRev;
        FinalStage<Inv>(buf, m, [to, rowCount, rev, k](size_t p, V re, V im) {
            StoreJoin(to + 2 * rowCount * rev[p], Mul(re, k), Mul(im, k));
        });
    }
}

// In-place bit-reversal permutation of 2^n complex points (n >= 10), scaled.
// Index bits (h:5, t:n-10, l:5) go to (rev l, rev t, rev h): the 32x32 blocks
// at t and rev(t) trade places, each made of thirty-two 256-byte runs (four
// adjacent lines, which the memory system fetches well together).
inline void BitReverse(float* x, int n, float scale) {
    constexpr size_t kSide = 32;
    const int tBits = n - 10;
    const size_t tCount = size_t{1} << tBits;
    const size_t hStride = size_t{1} << (n - 5);  // complex points between h rows
    static const unsigned char kRev5[kSide] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                               1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};
    // Complex values move as 64-bit words unless they are scaled.
    alignas(64) uint64_t a[kSide * kSide];
    alignas(64) uint64_t b[kSide * kSide];
    const bool plain = scale == 1.0f;
    for (size_t t = 0; t < tCount; ++t) {
        const size_t rt = ReverseBits(t, tBits);
        if (rt < t) continue;
        for (size_t ahead = t + 1; ahead < tCount && ahead <= t + 4; ++ahead) {
            const size_t ra = ReverseBits(ahead, tBits);
            if (ra < ahead) continue;
            for (size_t h = 0; h < kSide; ++h) {
                const float* pa = x + 2 * (h * hStride + kSide * ahead);
                const float* pb = x + 2 * (h * hStride + kSide * ra);
                for (size_t line = 0; line < 2 * kSide; line += 16) {
                    Prefetch(pa + line);
                    Prefetch(pb + line);
                }
            }
            break;
        }
        float* pa = x + 2 * kSide * t;
        float* pb = x + 2 * kSide * rt;
        for (size_t h = 0; h < kSide; ++h) {
            __builtin_memcpy(a + kSide * h, pa + 2 * h * hStride, 8 * kSide);
            __builtin_memcpy(b + kSide * h, pb + 2 * h * hStride, 8 * kSide);
        }
        for (size_t h = 0; h < kSide; ++h) {
            float* da = pa + 2 * h * hStride;
            float* db = pb + 2 * h * hStride;
            for (size_t l = 0; l < kSide; ++l) {
                const size_t from = kSide * kRev5[l] + kRev5[h];
                if (plain) {
                    __builtin_memcpy(da + 2 * l, b + from, 8);
                    __builtin_memcpy(db + 2 * l, a + from, 8);
                } else {
                    float v[2], w[2];
                    __builtin_memcpy(v, b + from, 8);
                    __builtin_memcpy(w, a + from, 8);
                    da[2 * l] = v[0] * scale;
                    da[2 * l + 1] = v[1] * scale;
                    db[2 * l] = w[0] * scale;
                    db[2 * l + 1] = w[1] * scale;
                }
            }
        }
    }
}

// The tile swaps of RowsInOrder's final permutation: for rows rev(8j + i)
// (group j) and rev(8k + l) (group k), complex 8k + l of sub-row m of the
// first with complex 8j + i of sub-row m of the second (an 8x8 transpose),
// scaled; j == k transposes a tile in place. Begin(j) sets up the swaps of
// group j with every group up to itself; Run does the next `tiles` of them.
struct TileSwaps {
    float* x = nullptr;
    int rowBits = 0;
    size_t rowLen = 0;
    size_t subRows = 0;
    float scale = 1.0f;
    size_t j = 0, k = 0, m = 0;  // the next tile
    size_t left = 0;             // tiles still to swap
    float* a[8];
    float* b[8];

    void Begin(size_t group) {
        j = group;
        k = 0;
        m = 0;
        left = (group + 1) * subRows;
        Point();
    }
    void Point() {
        for (size_t i = 0; i < 8; ++i) {
            a[i] = x + 2 * (ReverseBits(8 * j + i, rowBits) * rowLen + 8 * k);
            b[i] = x + 2 * (ReverseBits(8 * k + i, rowBits) * rowLen + 8 * j);
        }
    }
    // Buffer row q to row q of the tile at `rows`.
    static void Out(const float* buf, float* const* rows, size_t off, V f, bool plain) {
        for (size_t q = 0; q < 8; ++q) {
            V re = Load(buf + q * kRowFloats), im = Load(buf + q * kRowFloats + 8);
            if (!plain) {
                re = Mul(re, f);
                im = Mul(im, f);
            }
            StoreJoin(rows[q] + off, re, im);
        }
    }
    void Run(size_t tiles) {
        const size_t subLen = size_t{1} << rowBits;
        const V f = Set1(scale);
        const bool plain = scale == 1.0f;
        alignas(64) float ta[8 * kRowFloats];
        alignas(64) float tb[8 * kRowFloats];
        for (; tiles > 0 && left > 0; --tiles, --left) {
            const size_t off = 2 * m * subLen;
            if (m + 1 < subRows) {  // the next tile's lines
                for (size_t i = 0; i < 8; ++i) {
                    Prefetch(a[i] + off + 2 * subLen);
                    Prefetch(b[i] + off + 2 * subLen);
                }
            }
            // Buffer row q, slot s: complex q of row kLaneOrder[s] of the tile.
            TransposeIn(a, off, ta);
            if (j != k) {
                TransposeIn(b, off, tb);
                Out(tb, a, off, f, plain);
            }
            Out(ta, b, off, f, plain);
            if (++m == subRows) {
                m = 0;
                if (++k <= j) Point();
            }
        }
    }
};

// The row pass of a two-level plan whose leaf is as long as the first
// level's columns (2^rowBits), finishing in natural order without a bit
// reversal pass. Row r holds bin rev(r) of the first level; each row's
// second level writes its bins in natural order of sub-rows, and the leaf
// leaves each sub-row bit-reversed, so that bin k1 + R (c + C2 d) (R rows,
// C2 sub-rows) sits at (rev k1, c, rev d): the index fields (x, m, y) must go
// to (rev y, m, rev x). That permutation swaps 8x8 tiles between the rows
// rev(8j + i) (group j) and rev(8k + l) (group k): the groups are
// transformed in turn, and each is swapped with itself and the groups before
// it right after, while its 2 MiB (at 2^23 points) may still be in the
// caches. Half the tiles then come from there, where a bit reversal reads and
// writes the whole array once more (and spreading the swaps between the next
// group's butterflies was slower: they evict the rows' data from L1 and L2).

// The same permutation with 8x8 tiles: index bits (h:3, t:n-6, l:3) go to
// (rev l, rev t, rev h), so the tiles at t and rev(t), eight 64-byte lines
// each, trade places, transposed in registers. Up to 2^20 points (8 MiB,
// within the L3) this is a quarter faster than the 32x32 blocks; from memory
// it is slower (2^21 even, 2^22 and up 5-20 %).
constexpr int kMaxTileReverseOrder = 20;

inline void BitReverseTiles(float* x, int n, float scale) {
    const int tBits = n - 6;
    const size_t tCount = size_t{1} << tBits;
    const size_t hStride = size_t{1} << (n - 3);  // complex points between h rows
    static const unsigned char kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    alignas(64) float ta[8 * kRowFloats];
    alignas(64) float tb[8 * kRowFloats];
    const V f = Set1(scale);
    const bool plain = scale == 1.0f;
    size_t ahead = 1;  // the next pair to ask for
    for (size_t t = 0; t < tCount; ++t) {
        const size_t rt = ReverseBits(t, tBits);
        if (rt < t) continue;
        for (ahead = ahead > t ? ahead : t + 1; ahead < tCount; ++ahead) {
            const size_t ra = ReverseBits(ahead, tBits);
            if (ra < ahead) continue;
            for (size_t h = 0; h < 8; ++h) {
                Prefetch(x + 2 * (h * hStride + 8 * ahead));
                Prefetch(x + 2 * (h * hStride + 8 * ra));
            }
            ++ahead;
            break;
        }
        // Rows in bit-reversed order, so that buffer row c, slot s holds
        // complex c of row rev(kLaneOrder[s]).
        float* ra[8];
        float* rb[8];
        for (size_t h = 0; h < 8; ++h) {
            ra[h] = x + 2 * (kRev3[h] * hStride + 8 * t);
            rb[h] = x + 2 * (kRev3[h] * hStride + 8 * rt);
        }
        TransposeIn(ra, 0, ta);
        if (rt != t) TransposeIn(rb, 0, tb);
        // Row h of one tile takes buffer row rev(h) of the other's.
        for (size_t h = 0; h < 8; ++h) {
            const float* from = (rt != t ? tb : ta) + kRev3[h] * kRowFloats;
            V re = Load(from), im = Load(from + 8);
            if (!plain) {
                re = Mul(re, f);
                im = Mul(im, f);
            }
            StoreJoin(ra[kRev3[h]], re, im);
            if (rt == t) continue;
            V re2 = Load(ta + kRev3[h] * kRowFloats), im2 = Load(ta + kRev3[h] * kRowFloats + 8);
            if (!plain) {
                re2 = Mul(re2, f);
                im2 = Mul(im2, f);
            }
            StoreJoin(rb[kRev3[h]], re2, im2);
        }
    }
}

template <bool Inv>
void RowsInOrder(const Plan& plan, float* x, float* work, float scale) {
    const Level& top = plan.level[0];
    const Level& second = plan.level[1];
    const int rowBits = top.colOrder;
    const size_t rows = size_t{1} << rowBits;
    const size_t rowLen = size_t{1} << (top.order - rowBits);
    const size_t subRows = size_t{1} << second.colOrder;
    uint16_t subRow[kMaxColumn];
    for (size_t p = 0; p < subRows; ++p) subRow[p] = static_cast<uint16_t>(ReverseBits(p, second.colOrder));
    const size_t rowBytes = 2 * rowLen * sizeof(float);
    const size_t steps = (size_t{1} << (second.order - second.colOrder)) / 8 + subRows / 8;
    TileSwaps swaps;
    swaps.x = x;
    swaps.rowBits = rowBits;
    swaps.rowLen = rowLen;
    swaps.subRows = subRows;
    swaps.scale = scale;
    for (size_t g = 0; g < rows / 8; ++g) {
        for (size_t i = 0; i < 8; ++i) {
            float* row = x + 2 * ReverseBits(8 * g + i, rowBits) * rowLen;
            Ahead ahead;
            const size_t next = 8 * g + i + 1;
            if (next < rows) {
                ahead.next = reinterpret_cast<const char*>(x + 2 * ReverseBits(next, rowBits) * rowLen);
                ahead.end = ahead.next + rowBytes;
                ahead.lines = (rowBytes / 64 + steps - 1) / steps;
            }
            ColumnLevel<Inv>(plan, second, row, row, work, &ahead, nullptr, subRow);
            LeafInPlace<Inv>(plan, row, subRows, plan.leafOrder, work, &ahead);
        }
        swaps.Begin(g);
        swaps.Run(swaps.left);
    }
}

template <bool Inv>
void Transform(const Plan& plan, const float* src, float* dst, float* copy, float* work, float scale) {
    const Level& top = plan.level[0];
    const size_t rows = size_t{1} << top.colOrder;
    const size_t rowLen = size_t{1} << (top.order - top.colOrder);
    if (plan.naturalLeaf) {
        ColumnLevel<Inv>(plan, top, src, copy, work);
        for (int lvl = 1; lvl < plan.levels; ++lvl) {
            const Level& lv = plan.level[lvl];
            const size_t chunk = size_t{1} << lv.order;
            for (size_t off = 0; off < (size_t{1} << plan.order); off += chunk)
                ColumnLevel<Inv>(plan, lv, copy + 2 * off, copy + 2 * off, work);
        }
        LeafNatural<Inv>(plan, copy, dst, size_t{1} << (plan.order - plan.leafOrder), plan.leafOrder, work,
                         scale);
        return;
    }
    // Past the kernels' work area: the panel, for plans in bit-reversed order.
    ColumnLevel<Inv>(plan, top, src, dst, work, nullptr, copy);
    if (plan.levels == 1) {
        LeafInPlace<Inv>(plan, dst, rows, plan.leafOrder, work);
    } else if (plan.leafOrder == top.colOrder && rows >= 8) {
        RowsInOrder<Inv>(plan, dst, work, scale);
        return;
    } else {
        // Two levels: finish each row while it is in cache.
        const Level& second = plan.level[1];
        const size_t subRows = size_t{1} << second.colOrder;
        const size_t rowBytes = 2 * rowLen * sizeof(float);
        const size_t steps = (size_t{1} << (second.order - second.colOrder)) / 8 + subRows / 8;
        for (size_t r = 0; r < rows; ++r) {
            float* row = dst + 2 * r * rowLen;
            Ahead ahead;
            if (r + 1 < rows) {
                ahead.next = reinterpret_cast<const char*>(row + 2 * rowLen);
                ahead.end = ahead.next + rowBytes;
                ahead.lines = (rowBytes / 64 + steps - 1) / steps;
            }
            ColumnLevel<Inv>(plan, second, row, row, work, &ahead);
            LeafInPlace<Inv>(plan, row, subRows, plan.leafOrder, work, &ahead);
        }
    }
    if (plan.order <= kMaxTileReverseOrder) {
        BitReverseTiles(dst, plan.order, scale);
    } else {
        BitReverse(dst, plan.order, scale);
    }
}

void ForwardKernel(const Plan& plan, const float* src, float* dst, float* copy, float* work, float scale) {
    Transform<false>(plan, src, dst, copy, work, scale);
}

void InverseKernel(const Plan& plan, const float* src, float* dst, float* copy, float* work, float scale) {
    Transform<true>(plan, src, dst, copy, work, scale);
}

// w_N^(8b) from the two-level double table, rounded to float.
inline void RealBlockTwiddle(const RealPlan& rp, size_t b, float* wr, float* wi) {
    const double* hi = rp.blockHi + 2 * (b >> rp.loLog2);
    const double* lo = rp.blockLo + 2 * (b & ((size_t{1} << rp.loLog2) - 1));
    *wr = static_cast<float>(hi[0] * lo[0] - hi[1] * lo[1]);
    *wi = static_cast<float>(hi[0] * lo[1] + hi[1] * lo[0]);
}

// Z = FFT(even + i odd) of h = N/2 points; X[k] = E + O with
// E = (Z[k] + conj Z[h-k]) / 2 and O = -i w^k (Z[k] - conj Z[h-k]) / 2, and
// X[h-k] = conj(E - O). Pairs (k, h-k) are done eight at a time; the first
// block, with bins 0 and h, is done one by one.
void RealSplitKernel(const RealPlan& rp, float* x) {
    const size_t h = size_t{1} << (rp.order - 1);
    const V half = Set1(0.5f);
    const V lr = Load(rp.laneTw), li = Load(rp.laneTw + 8);
    for (size_t k0 = 8; k0 < h / 2; k0 += 8) {
        float bwr, bwi;
        RealBlockTwiddle(rp, k0 / 8, &bwr, &bwi);
        V wr = lr, wi = li;
        CMul(wr, wi, Set1(bwr), Set1(bwi));
        V ar, ai, br, bi;
        LoadSplit(x + 2 * k0, ar, ai);
        float* mirror = x + 2 * (h - k0 - 7);
        LoadSplitU(mirror, br, bi);
        br = Reverse(br);
        bi = Reverse(bi);
        const V er = Mul(half, Add(ar, br)), ei = Mul(half, Sub(ai, bi));
        V dr = Mul(half, Sub(ar, br)), di = Mul(half, Add(ai, bi));
        CMul(dr, di, wr, wi);  // p = w d; O = -i p = (p.im, -p.re)
        StoreJoin(x + 2 * k0, Add(er, di), Sub(ei, dr));
        const V mr = Sub(er, di);
        const V mi = Sub(Sub(Set1(0.0f), ei), dr);  // -(ei + pr)
        StoreJoinU(mirror, Reverse(mr), Reverse(mi));
    }
    for (size_t k = 1; k < 8 && k < h / 2; ++k) {
        const size_t m = h - k;
        const float ar = x[2 * k], ai = x[2 * k + 1];
        const float br = x[2 * m], bi = x[2 * m + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai + bi);
        const float wr = rp.lane8[2 * k], wi = rp.lane8[2 * k + 1];
        const float pr = dr * wr - di * wi, pim = dr * wi + di * wr;
        x[2 * k] = er + pim;
        x[2 * k + 1] = ei - pr;
        x[2 * m] = er - pim;
        x[2 * m + 1] = -(ei + pr);
    }
    x[h + 1] = -x[h + 1];  // bin h/2 is conj Z[h/2]
    const float z0r = x[0], z0i = x[1];
    x[0] = z0r + z0i;
    x[1] = 0.0f;
    x[2 * h] = z0r - z0i;
    x[2 * h + 1] = 0.0f;
}

// Inverse of the split: Z[k] = (A + conj B) + i conj(w^k) (A - conj B) with
// A = X[k], B = X[h-k], and Z[h-k] = conj((A + conj B) - i conj(w^k) (A - conj B)).
// The result is twice the Z of the forward split.
void RealMergeKernel(const RealPlan& rp, const float* src, float* dst) {
    const size_t h = size_t{1} << (rp.order - 1);
    const V lr = Load(rp.laneTw), li = Load(rp.laneTw + 8);
    const float x0 = src[0], xh = src[2 * h];
    const float midr = src[h], midi = src[h + 1];
    for (size_t k0 = 8; k0 < h / 2; k0 += 8) {
        float bwr, bwi;
        RealBlockTwiddle(rp, k0 / 8, &bwr, &bwi);
        V wr = lr, wi = li;
        CMul(wr, wi, Set1(bwr), Set1(bwi));
        V ar, ai, br, bi;
        LoadSplit(src + 2 * k0, ar, ai);
        LoadSplitU(src + 2 * (h - k0 - 7), br, bi);
        br = Reverse(br);
        bi = Reverse(bi);
        const V er = Add(ar, br), ei = Sub(ai, bi);
        V dr = Sub(ar, br), di = Add(ai, bi);
        CMulConj(dr, di, wr, wi);  // p = conj(w) d; i p = (-p.im, p.re)
        StoreJoin(dst + 2 * k0, Sub(er, di), Add(ei, dr));
        const V mr = Add(er, di);
        const V mi = Sub(dr, ei);  // -(ei - pr)
        StoreJoinU(dst + 2 * (h - k0 - 7), Reverse(mr), Reverse(mi));
    }
    for (size_t k = 1; k < 8 && k < h / 2; ++k) {
        const size_t m = h - k;
        const float ar = src[2 * k], ai = src[2 * k + 1];
        const float br = src[2 * m], bi = src[2 * m + 1];
        const float er = ar + br, ei = ai - bi;
        const float dr = ar - br, di = ai + bi;
        const float wr = rp.lane8[2 * k], wi = -rp.lane8[2 * k + 1];
        const float pr = dr * wr - di * wi, pim = dr * wi + di * wr;
        dst[2 * k] = er - pim;
        dst[2 * k + 1] = ei + pr;
        dst[2 * m] = er + pim;
        dst[2 * m + 1] = -(ei - pr);
    }
    dst[h] = 2.0f * midr;
    dst[h + 1] = -2.0f * midi;
    dst[0] = x0 + xh;
    dst[1] = x0 - xh;
}

/*
 * ddc: digital down-converter. Cuts narrowband channels out of one wideband
 * recording of int16 samples and writes each at baseband, at its own reduced
 * rate, as a raw file of interleaved little-endian int16 I/Q pairs.
 *
 * Calling order: InitDDC once, AddSignal once per signal, Start once,
 * FreeDDC once. Failures are reported only by the results: a null handle, or
 * false. Every call runs on the caller's thread; a handle must not be used
 * from two threads at once, and two handles share nothing.
 */
#ifndef DDC_DDC_H
#define DDC_DDC_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(DDC_BUILDING_LIBRARY)
#define DDC_API __declspec(dllexport)
#else
#define DDC_API __declspec(dllimport)
#endif
#else
#define DDC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque converter handle. */
typedef struct DDConverter DDConverter;

/*
 * Creates a converter for one input recording.
 *   path:       raw file of little-endian int16 samples, no header; must be a
 *               regular file.
 *   sampleRate: the input's sample rate (> 0), in any unit; frequencies and
 *               output rates use the same unit.
 *   isIQ:       true: interleaved I/Q pairs (I first); false: real samples.
 *   outputDir:  directory in which the channel files are created.
 * Returns null if the path is not a regular file, an argument is null or out
 * of range, or memory is exhausted. An empty outputDir is the current
 * directory.
 */
DDC_API DDConverter* InitDDC(const char* path, int64_t sampleRate, bool isIQ, const char* outputDir);

/*
 * Registers one signal and creates its output file outputDir/name (empty).
 *   name:       a plain file name (no '/', '\\', not "." or ".."), unique on
 *               this handle.
 *   frequency:  centre frequency relative to the recording's centre (I/Q
 *               input, may be negative) or to 0 (real input).
 *   decimation: a power of two, 1..131072 for I/Q input, 2..262144 for real.
 * The output rate is sampleRate / decimation and the passband +-0.4 of it.
 * Returns false if the band does not fit the input, the factor or the name
 * is not admissible, the file would be the input or another signal's file
 * (through a link), or the file cannot be created.
 */
DDC_API bool AddSignal(DDConverter* handle, const char* name, int64_t frequency, int32_t decimation);

/*
 * Reads the whole input and writes every signal's baseband samples: each
 * file receives floor(T / decimation) samples of 4 bytes, T being the number
 * of I/Q pairs or of real values. With no signal it reads and transforms the
 * input and writes nothing. Returns false, with the handle still usable, if
 * the input cannot be opened as a regular file. Returns false if the handle
 * has already run, or after the run if a read failed, the input ended short
 * of its size at the start, or a write to any output failed (the run still
 * goes to its end and closes every file; a failed file keeps a prefix of
 * whole samples).
 */
DDC_API bool Start(DDConverter* handle);

/* Releases the handle and everything it owns; null is a no-op. */
DDC_API void FreeDDC(DDConverter* handle);

#ifdef __cplusplus
}
#endif

#endif /* DDC_DDC_H */

/* A host program as a Windows application would be written: it loads the DLL
 * at run time (LoadLibrary/GetProcAddress; dlopen/dlsym on Linux, so that the
 * same program gives the reference output there), converts one recording and
 * checks that every channel file has floor(T / D) samples.
 *
 * Usage: ddc_host [-l LIBRARY] INPUT RATE iq|real OUTDIR NAME:FREQUENCY:D ...
 * LIBRARY defaults to ddc.dll (found beside the program) or libddc.so.
 * Paths are UTF-8 for the library; on Windows the command line is taken in
 * UTF-16 and converted, so any file name works. */
#include <inttypes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#include <sys/stat.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

/* The four exports, as in ddc.h (x64 has a single calling convention). */
typedef struct DDConverter DDConverter;
typedef DDConverter* (*InitDDCFn)(const char* path, int64_t sampleRate, bool isIQ, const char* outputDir);
typedef bool (*AddSignalFn)(DDConverter* handle, const char* name, int64_t frequency, int32_t decimation);
typedef bool (*StartFn)(DDConverter* handle);
typedef void (*FreeDDCFn)(DDConverter* handle);

#if defined(_WIN32)
static wchar_t* Widen(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    wchar_t* w = n > 0 ? (wchar_t*)malloc(sizeof(wchar_t) * (size_t)n) : NULL;
    if (w != NULL) MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n);
    return w;
}

static char* Narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
    char* s = n > 0 ? (char*)malloc((size_t)n) : NULL;
    if (s != NULL) WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
    return s;
}

static int64_t FileSize(const char* path) {
    wchar_t* w = Widen(path);
    struct _stat64 st;
    const int rc = w != NULL ? _wstat64(w, &st) : -1;
    free(w);
    return rc == 0 ? (int64_t)st.st_size : -1;
}

typedef HMODULE Library;
static Library Open(const char* name) {
    wchar_t* w = Widen(name);
    Library h = w != NULL ? LoadLibraryW(w) : NULL;
    free(w);
    return h;
}
static void* Symbol(Library h, const char* name) { return (void*)GetProcAddress(h, name); }
static void Close(Library h) { FreeLibrary(h); }
static const char* kDefaultLibrary = "ddc.dll";
#else
static int64_t FileSize(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (int64_t)st.st_size : -1;
}

typedef void* Library;
static Library Open(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
static void* Symbol(Library h, const char* name) { return dlsym(h, name); }
/* Left loaded: the FFTW backend (Linux's default) keeps FFTW's planner state
 * for the whole process, and unloading would turn it into a leak. */
static void Close(Library h) { (void)h; }
static const char* kDefaultLibrary = "libddc.so";
#endif

static int Run(int argc, char** argv) {
    const char* library = kDefaultLibrary;
    int a = 1;
    if (argc > 2 && strcmp(argv[1], "-l") == 0) {
        library = argv[2];
        a = 3;
    }
    if (argc - a < 5) {
        fprintf(stderr, "usage: ddc_host [-l LIBRARY] INPUT RATE iq|real OUTDIR NAME:FREQ:D ...\n");
        return 2;
    }
    const char* input = argv[a];
    const int64_t rate = strtoll(argv[a + 1], NULL, 10);
    const bool isIQ = strcmp(argv[a + 2], "iq") == 0;
    const char* outDir = argv[a + 3];

    Library lib = Open(library);
    if (lib == NULL) {
        fprintf(stderr, "ddc_host: cannot load %s\n", library);
        return 1;
    }
    /* Through void*: ISO C has no cast between object and function pointers. */
    InitDDCFn initDDC;
    AddSignalFn addSignal;
    StartFn start;
    FreeDDCFn freeDDC;
    void* p[4] = {Symbol(lib, "InitDDC"), Symbol(lib, "AddSignal"), Symbol(lib, "Start"),
                  Symbol(lib, "FreeDDC")};
    if (p[0] == NULL || p[1] == NULL || p[2] == NULL || p[3] == NULL) {
        fprintf(stderr, "ddc_host: %s lacks one of the four functions\n", library);
        Close(lib);
        return 1;
    }
    memcpy(&initDDC, &p[0], sizeof initDDC);
    memcpy(&addSignal, &p[1], sizeof addSignal);
    memcpy(&start, &p[2], sizeof start);
    memcpy(&freeDDC, &p[3], sizeof freeDDC);

    int status = 0;
    DDConverter* h = initDDC(input, rate, isIQ, outDir);
    if (h == NULL) {
        fprintf(stderr, "ddc_host: InitDDC refused %s\n", input);
        Close(lib);
        return 1;
    }
    for (int i = a + 4; i < argc; ++i) {
        char name[256];
        long long f = 0;
        int d = 0;
        if (sscanf(argv[i], "%255[^:]:%lld:%d", name, &f, &d) != 3 ||
            !addSignal(h, name, (int64_t)f, (int32_t)d)) {
            fprintf(stderr, "ddc_host: AddSignal refused %s\n", argv[i]);
            status = 1;
        }
    }
    if (status == 0 && !start(h)) {
        fprintf(stderr, "ddc_host: Start failed\n");
        status = 1;
    }
    freeDDC(h);
    Close(lib);
    if (status != 0) return status;

    /* T input samples give floor(T / D) output samples of 4 bytes; for real
     * input that is floor(values / D). */
    const int64_t inBytes = FileSize(input);
    const int64_t t = isIQ ? inBytes / 4 : inBytes / 2;
    for (int i = a + 4; i < argc; ++i) {
        char name[256], path[1024];
        long long f = 0;
        int d = 0;
        sscanf(argv[i], "%255[^:]:%lld:%d", name, &f, &d);
        snprintf(path, sizeof path, "%s/%s", outDir, name);
        const int64_t got = FileSize(path);
        const int64_t want = 4 * (t / d);
        printf("%s: %" PRId64 " samples\n", name, got / 4);
        if (got != want) {
            fprintf(stderr, "ddc_host: %s has %" PRId64 " bytes, expected %" PRId64 "\n", path, got, want);
            status = 1;
        }
    }
    return status;
}

int main(int argc, char** argv) {
#if defined(_WIN32)
    /* argv holds the ANSI code page; the library takes UTF-8. */
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv == NULL) return 1;
    char** utf8 = (char**)calloc((size_t)wargc + 1, sizeof(char*));
    if (utf8 == NULL) return 1;
    for (int i = 0; i < wargc; ++i) {
        utf8[i] = Narrow(wargv[i]);
        if (utf8[i] == NULL) return 1;
    }
    LocalFree(wargv);
    (void)argc;
    (void)argv;
    return Run(wargc, utf8);
#else
    return Run(argc, argv);
#endif
}

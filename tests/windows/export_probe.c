/* A library exporting one name too many: the export check must name it. */
#if defined(_WIN32)
#define PROBE_API __declspec(dllexport)
#else
#define PROBE_API __attribute__((visibility("default")))
#endif

PROBE_API int InitDDC(void) { return 0; }
PROBE_API int AddSignal(void) { return 0; }
PROBE_API int Start(void) { return 0; }
PROBE_API void FreeDDC(void) {}
PROBE_API int ExtraExport(void) { return 1; }

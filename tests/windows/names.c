/* Signal names Windows cannot hold as files of their own are refused: they
 * would open a device (NUL discards everything), an alternate data stream
 * (a:b) or a file of another name ("x." is "x"), and names differing only in
 * case are one file, so two channels would write into each other.
 * Usage: ddc_names DIR (created, or emptied of files). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <ddc.h>

/* Counts the files in dir, deleting them if asked. */
static int Files(const char* dir, bool remove) {
    wchar_t pattern[1024], path[1024];
    swprintf(pattern, 1024, L"%hs\\*", dir);
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int n = 0;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        ++n;
        swprintf(path, 1024, L"%hs\\%ls", dir, d.cFileName);
        if (remove) DeleteFileW(path);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return n;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CreateDirectoryA(argv[1], NULL);
    Files(argv[1], true);
    char in[1024];
    snprintf(in, sizeof in, "%s/names-input", argv[1]);
    FILE* f = fopen(in, "wb");
    if (f == NULL || fclose(f) != 0) return 1;

    DDConverter* h = InitDDC(in, 10000000, true, argv[1]);
    if (h == NULL) return 1;
    /* In order: a name may be refused because an earlier one took its file. */
    static const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"ok", true},
        {"OK", false},
        {"\xC3\xBCn\xC3\xAF", true},  /* "ünï" */
        {"\xC3\x9CN\xC3\x8F", false}, /* "ÜNÏ" */
        {"NUL", false},
        {"nul.txt", false},
        {"Con .log", false},
        {"COM1", false},
        {"lpt9.bin", false},
        {"conout$", false},
        {"COM10", true},
        {"nullable", true},
        {"con-x", true},
        {"a.b", true},
        {"a:b", false},
        {"a?", false},
        {"a*", false},
        {"a<", false},
        {"a>", false},
        {"a|", false},
        {"a\"", false},
        {"tab\there", false},
        {"x", true},
        {"x.", false},
        {"x ", false},
    };
    int failures = 0, accepted = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const bool got = AddSignal(h, cases[i].name, 0, 8);
        if (got != cases[i].ok) {
            fprintf(stderr, "names: AddSignal(\"%s\") gave %d\n", cases[i].name, (int)got);
            ++failures;
        }
        accepted += got;
    }
    FreeDDC(h);
    /* Every accepted name has its own file, and nothing else was created. */
    const int files = Files(argv[1], false);
    if (files != accepted + 1) {
        fprintf(stderr, "names: %d files for %d channels\n", files, accepted);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

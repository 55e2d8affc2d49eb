// A private temporary folder for one fuzz process (in /dev/shm when it can be
// written, else /tmp), removed with everything in it at exit, and a helper
// that writes fuzz bytes into it. Shared by the fuzz targets.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline const std::string &work_dir()
{
    static std::string dir = [] {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/ranvique-fuzz-XXXXXX";
        if (!mkdtemp(&tmpl[0])) abort();
        static std::string to_remove;
        to_remove = tmpl;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(to_remove, ec);
        });
        return tmpl;
    }();
    return dir;
}

// Writes bytes to <work dir>/<name> and returns the path.
inline std::string put(const char *name, const uint8_t *data, size_t size)
{
    std::string p = work_dir() + "/" + name;
    FILE *f = fopen(p.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return p;
}

}  // namespace fuzz

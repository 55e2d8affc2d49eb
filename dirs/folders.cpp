// The folders a comparison reads and writes, taken by their real paths: two
// of them may not overlap, a baseline is written through a link only inside
// its folder, and every report gets an identity of its own.
#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s: the system's random source
#endif
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "ranvique_dirs.h"

namespace fs = std::filesystem;

namespace ranvique {
namespace dirs {

namespace {

// At most this many links are followed from one file (as the system's own limit).
constexpr int k_max_links = 40;

// True when `inner` is `outer` or lies inside it; both are real paths.
bool within(const fs::path &inner, const fs::path &outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool same(const fs::path &a, const fs::path &b) { return within(a, b) && within(b, a); }

bool resolve(const fs::path &p, fs::path *real, std::string *message)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (!ec) *real = fs::weakly_canonical(absolute, ec);
    if (ec) {
        *message = "cannot resolve '" + p.string() + "': " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool real_path(const std::string &path, std::string *real, std::string *message)
{
    fs::path r;
    if (!resolve(fs::path(path), &r, message)) return false;
    *real = r.string();
    return true;
}

bool separate_folders(const std::vector<named_folder> &folders, std::string *message)
{
    std::vector<fs::path> real(folders.size());
    for (size_t k = 0; k < folders.size(); ++k)
        if (!resolve(fs::path(folders[k].path), &real[k], message)) return false;
    auto name = [&](size_t k) { return std::string("the ") + folders[k].role + " folder '" + folders[k].path + "'"; };
    for (size_t a = 0; a < folders.size(); ++a) {
        for (size_t b = a + 1; b < folders.size(); ++b) {
            std::string what;
            if (same(real[a], real[b]))
                what = name(a) + " and " + name(b) + " are the same folder";
            else if (within(real[b], real[a]))
                what = name(b) + " lies inside " + name(a);
            else if (within(real[a], real[b]))
                what = name(a) + " lies inside " + name(b);
            if (!what.empty()) {
                *message = what + "; give folders that do not overlap";
                return false;
            }
        }
    }
    return true;
}

bool write_baseline_target(const std::string &folder, const std::string &file, std::string *target,
                           std::string *message)
{
    fs::path root;
    if (!resolve(fs::path(folder), &root, message)) return false;
    // Each link of the file itself followed by hand: a link to a file not
    // there yet (which the system cannot resolve) still leads somewhere.
    fs::path at(file);
    int links = 0;
    for (;;) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || !fs::is_symlink(st)) break;
        if (++links > k_max_links) {
            *message = "the baseline file '" + file + "' leads through more than " + std::to_string(k_max_links) +
                       " links";
            return false;
        }
        const fs::path to = fs::read_symlink(at, ec);
        if (ec) {
            *message = "cannot read the link '" + at.string() + "': " + ec.message();
            return false;
        }
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    fs::path real;
    if (!resolve(at, &real, message)) return false;
    if (!within(real, root) || same(real, root)) {
        *message = "the baseline file '" + file + "' leads to '" + real.string() + "', outside the baseline folder '" +
                   folder + "': a baseline is written through a link only when the link leads inside its folder";
        return false;
    }
    *target = real.string();
    return true;
}

bool remove_baseline_file(const std::string &folder, const std::string &file, std::string *message)
{
    fs::path root, parent;
    const fs::path p(file);
    if (!resolve(fs::path(folder), &root, message) || !resolve(p.parent_path(), &parent, message)) return false;
    if (!within(parent, root)) {
        *message = "the baseline file '" + file + "' lies in '" + parent.string() + "', outside the baseline folder '" +
                   folder + "' (through a linked folder): not removed";
        return false;
    }
    std::error_code ec;
    if (!fs::remove(p, ec) || ec) {
        *message = "cannot remove '" + file + "': " + (ec ? ec.message() : std::string("No such file or directory"));
        return false;
    }
    return true;
}

std::string new_run_id()
{
    unsigned char bytes[16] = {0};
    bool got = false;
#if defined(_WIN32)
    got = true;
    for (size_t k = 0; k < sizeof bytes; k += 4) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) {
            got = false;
            break;
        }
        for (size_t j = 0; j < 4; ++j) bytes[k + j] = static_cast<unsigned char>(v >> (8 * j));
    }
#else
    if (FILE *f = std::fopen("/dev/urandom", "rb")) {
        got = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
        std::fclose(f);
    }
#endif
    if (!got) {
        // No system source: the library's random device, mixed with the clock.
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), static_cast<unsigned>(std::time(nullptr)),
                          static_cast<unsigned>(std::clock())};
        std::mt19937_64 gen(seq);
        for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] = static_cast<unsigned char>(gen());
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

}  // namespace dirs
}  // namespace ranvique

// The folder comparison's walk and report writers on fuzzed names: HTML,
// JSON and XML metacharacters, control bytes and bytes that are not UTF-8.
// Every report file must stay well-formed (checked by the strict parsers in
// wellformed.h, not by the code that reads reports) and report.json must
// read back to the same paths and states.
//
// Input: fields separated by NUL bytes. The first field's first byte picks
// the mode (bit 0: walk real folders, else write a report of made-up items);
// the next two are the baseline and actual roots as the report names them
// (report mode); every further field is one item: its first byte gives the
// state (in walk mode, what the entry is on each side), the rest its name
// ('/' makes folders in walk mode).
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dirs_internal.h"
#include "ranvique_dirs.h"
#include "wellformed.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace ranvique;

namespace {

using fuzz::work_dir;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) abort();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) abort();
}

// A 1 x 1 24-bit BMP of one colour.
std::string bmp_pixel(unsigned char r, unsigned char g, unsigned char b)
{
    std::string s = "BM";
    auto le32 = [&s](uint32_t v) {
        for (int k = 0; k < 4; ++k) s += static_cast<char>(v >> (8 * k));
    };
    le32(58);
    le32(0);
    le32(54);
    le32(40);
    le32(1);
    le32(1);
    s += std::string("\x01\x00\x18\x00", 4);
    for (int k = 0; k < 6; ++k) le32(0);
    s += static_cast<char>(b);
    s += static_cast<char>(g);
    s += static_cast<char>(r);
    s += '\0';
    return s;
}

// The three report files are well-formed; report.json reads back to `want`.
void check_report(const std::string &out, const std::vector<std::pair<std::string, dirs::status>> &want)
{
    const std::string json = slurp(out + "/report.json");
    if (!wellformed::json(json).document()) abort();
    const std::string xml = slurp(out + "/junit.xml");
    if (!wellformed::xml(xml).document()) abort();
    // The page: its data is one JSON value in a script element that nothing
    // in it can close early, and its title has no markup.
    const std::string page = slurp(out + "/index.html");
    if (!wellformed::valid_utf8(page)) abort();
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const size_t start = page.find(open);
    if (start == std::string::npos) abort();
    const size_t data = start + open.size();
    const size_t end = page.find("</script>", data);
    if (end == std::string::npos) abort();
    const std::string embedded = page.substr(data, end - data);
    if (!wellformed::json(embedded).document()) abort();
    for (char c : {'<', '>', '&'})
        if (embedded.find(c) != std::string::npos) abort();
    const size_t t0 = page.find("<title>"), t1 = page.find("</title>");
    if (t0 == std::string::npos || t1 == std::string::npos || t1 < t0) abort();
    const std::string title = page.substr(t0 + 7, t1 - t0 - 7);
    if (title.find('<') != std::string::npos || title.find('>') != std::string::npos) abort();

    dirs::report back;
    std::string message;
    if (!dirs::read_report(out, &back, &message)) {
        std::fprintf(stderr, "report.json does not read back: %s\n", message.c_str());
        abort();
    }
    if (back.items.size() != want.size()) abort();
    for (size_t i = 0; i < want.size(); ++i)
        if (back.items[i].path != want[i].first || back.items[i].state != want[i].second) abort();
}

void report_mode(const std::vector<std::string> &fields)
{
    dirs::report r;
    r.baseline = fields.size() > 1 ? fields[1] : "";
    r.actual = fields.size() > 2 ? fields[2] : "";
    std::map<std::string, dirs::item> by_path;
    for (size_t k = 3; k < fields.size(); ++k) {
        if (fields[k].size() < 2) continue;
        const unsigned char b = static_cast<unsigned char>(fields[k][0]);
        dirs::item it;
        it.path = fields[k].substr(1);
        it.state = static_cast<dirs::status>(b % 5);
        it.allowed = (b & 8) && (it.state == dirs::status::added || it.state == dirs::status::deleted);
        it.baseline = r.baseline + "/" + it.path;
        it.actual = r.actual + "/" + it.path;
        if (it.state == dirs::status::passed || it.state == dirs::status::changed) {
            it.compared = true;
            it.similarity = static_cast<float>(b) * 0.390625f;
            it.total_pixels = b;
            it.different_pixels = it.state == dirs::status::changed ? b / 2 : 0;
            it.has_perceptual = b & 16;
            it.perceptual = 100.0f - static_cast<float>(b & 63) * 1.5625f;
            if (b & 32) it.size_mismatch = "Sizes differ: " + it.path;
        }
        if (it.state == dirs::status::changed) it.reason = "because <" + it.path + ">";
        if (it.state == dirs::status::error) it.error = "Failed to load '" + it.path + "': &\"'";
        if (b & 64) it.diff = dirs::image_name(it.path, "diff", ".png");  // as the comparison names it
        by_path[it.path] = it;
    }
    std::vector<std::pair<std::string, dirs::status>> want;
    for (auto &[path, it] : by_path) {
        want.emplace_back(path, it.state);
        r.items.push_back(it);
    }
    for (const dirs::item &it : r.items) {
        switch (it.state) {
        case dirs::status::passed: ++r.counts.passed; break;
        case dirs::status::changed: ++r.counts.changed; break;
        case dirs::status::added: ++r.counts.added; break;
        case dirs::status::deleted: ++r.counts.deleted; break;
        case dirs::status::error: ++r.counts.errors; break;
        }
    }
    const std::string out = work_dir() + "/report";
    fs::create_directories(out);
    std::string message;
    if (!dirs::write_report_files(out, r, &message)) abort();
    check_report(out, want);
}

// A fuzzed relative name as a path in the tree: '/' separates folders (at
// most six, empty segments dropped), each folder gets ".d" and the file
// ".bmp", so a folder never takes a file's name and "." or ".." stay plain
// names. Segments are cut to 60 bytes.
std::string tree_path(const std::string &raw)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t to = raw.find('/', from);
        std::string seg = raw.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!seg.empty() || to == std::string::npos) parts.push_back(seg.substr(0, 60));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    if (parts.size() > 7) parts.erase(parts.begin(), parts.end() - 7);
    std::string path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) path += parts[i] + ".d/";
    return path + parts.back() + ".bmp";
}

// Whether this process can still open `path` (reading), as it stands now:
// the owner, or root, may be allowed where others are not.
bool can_open(const std::string &path, bool folder)
{
    std::error_code ec;
    if (folder) {
        fs::directory_iterator it(fs::path(path), ec);
        return !ec;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// The walk over a fuzzed tree on both sides: nested folders, files that pass,
// change, come, go or fail to load, links to files, to folders, to nothing
// and to themselves, FIFOs, and files and folders that cannot be read. Run
// as root, the walk drops to another file-system user (setfsuid) so that
// permissions hold for it too; where they still do not, the expectation
// follows what can be opened.
void walk_mode(const std::vector<std::string> &fields)
{
    const std::string base = work_dir() + "/baseline", actual = work_dir() + "/actual",
                      out = work_dir() + "/out";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::remove_all(actual, ec);
    fs::remove_all(out, ec);
    ec.clear();
    umask(022);
    fs::create_directories(base);
    fs::create_directories(actual);
    // The walk may run as another user: it must reach both trees and create the report.
    chmod(work_dir().c_str(), 01777);
    static const std::string red = bmp_pixel(255, 0, 0), blue = bmp_pixel(0, 0, 255);
    std::map<std::string, dirs::status> want;
    std::vector<std::string> locked_files, locked_folders;  // relative paths, made unreadable on the actual side
    for (size_t k = 1; k < fields.size() && want.size() < 16; ++k) {
        if (fields[k].empty()) continue;
        const unsigned char b = static_cast<unsigned char>(fields[k][0]);
        const std::string rel = tree_path(fields[k].substr(1, 200));
        const std::string folder = rel.substr(0, rel.rfind('/') + 1), leaf = rel.substr(folder.size());
        if (want.count(rel)) continue;
        fs::create_directories(base + "/" + folder);
        fs::create_directories(actual + "/" + folder);
        const std::string bp = base + "/" + rel, ap = actual + "/" + rel;
        switch (b % 12) {
        case 0: spill(bp, red); spill(ap, red); want[rel] = dirs::status::passed; break;
        case 1: spill(bp, red); spill(ap, blue); want[rel] = dirs::status::changed; break;
        case 2: spill(ap, red); want[rel] = dirs::status::added; break;
        case 3: spill(bp, red); want[rel] = dirs::status::deleted; break;
        case 4: spill(bp, ""); spill(ap, red); want[rel] = dirs::status::error; break;
        case 5:  // a link to nothing
            spill(bp, red);
            fs::create_symlink("nothing-here", ap, ec);
            want[rel] = dirs::status::error;
            break;
        case 6:  // a link to a file whose own name is not an image's
            spill(bp, red);
            spill(ap + ".target", red);
            fs::create_symlink(leaf + ".target", ap, ec);
            want[rel] = dirs::status::passed;
            break;
        case 7:  // a link to itself
            spill(bp, red);
            fs::create_symlink(leaf, ap, ec);
            want[rel] = dirs::status::error;
            break;
        case 8:  // a FIFO is not a file to compare (and must not be opened)
            spill(bp, red);
            if (mkfifo(ap.c_str(), 0644) != 0) abort();
            want[rel] = dirs::status::deleted;
            break;
        case 9:  // a link to a folder (here its own parent: followed, it would loop)
            spill(bp, red);
            fs::create_symlink("..", ap, ec);
            want[rel] = dirs::status::deleted;
            break;
        case 10:  // a file that cannot be read
            spill(bp, red);
            spill(ap, red);
            locked_files.push_back(rel);
            want[rel] = dirs::status::error;
            break;
        case 11: {  // a folder that cannot be read, with a file on both sides
            const std::string sub = rel + ".d/", inner = sub + "x.bmp";
            if (want.count(inner)) break;
            fs::create_directories(base + "/" + sub);
            fs::create_directories(actual + "/" + sub);
            spill(base + "/" + inner, red);
            spill(actual + "/" + inner, red);
            locked_folders.push_back(sub);
            want[inner] = dirs::status::passed;
            break;
        }
        }
        if (ec) abort();
    }
    for (const std::string &rel : locked_files) chmod((actual + "/" + rel).c_str(), 0);
    for (const std::string &rel : locked_folders) chmod((actual + "/" + rel).c_str(), 0);

    const int root = geteuid() == 0;
    if (root) setfsuid(65534);
    // What the walk is expected to find, given what this user can open.
    std::vector<std::string> bad;
    for (const std::string &rel : locked_files)
        if (can_open(actual + "/" + rel, false)) want[rel] = dirs::status::passed;
    for (const std::string &rel : locked_folders)
        if (!can_open(actual + "/" + rel, true)) bad.push_back(rel);
    auto under = [](const std::string &path, const std::string &folder) {
        return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
    };
    for (const std::string &f : bad) {
        if (std::any_of(bad.begin(), bad.end(), [&](const std::string &g) { return under(f, g); })) continue;
        for (auto it = want.begin(); it != want.end();)
            it = under(it->first, f) ? want.erase(it) : std::next(it);
        want[f] = dirs::status::error;  // the folder itself, once
    }

    dirs::options o;
    o.jobs = 1;
    o.report = out;
    o.compare.perceptual = false;
    o.allow_empty = true;  // a tree may hold no image at all
    const dirs::result r = dirs::run(base, actual, o);
    if (root) setfsuid(0);
    if (!r.message.empty()) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        abort();
    }
    std::vector<std::pair<std::string, dirs::status>> expected(want.begin(), want.end());
    if (r.items.size() != expected.size()) abort();
    for (size_t i = 0; i < expected.size(); ++i)
        if (r.items[i].path != expected[i].first || r.items[i].state != expected[i].second) abort();
    for (const dirs::item &it : r.items) {
        if (it.state == dirs::status::error && it.error.empty()) abort();
        if (!wellformed::json(dirs::json_line(it)).document()) abort();
    }
    check_report(out, expected);
    for (const std::string &rel : locked_folders) chmod((actual + "/" + rel).c_str(), 0755);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) fields.emplace_back();
        else fields.back() += static_cast<char>(data[i]);
    }
    if (fields[0].empty()) return 0;
    if (static_cast<unsigned char>(fields[0][0]) & 1) walk_mode(fields);
    else report_mode(fields);
    return 0;
}

// `ranvique similar`: gathers the images (files, folders walked as `dirs`
// walks them, hashes files), hashes each file once on the pool, hands the
// hashes to the core's search and prints the pairs or their groups.
#include "similar.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "output.h"
#include "pool/ordered_pool.h"
#include "ranvique_dirs.h"
#include "ranvique_verdict.h"
#include "single.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// ---- hashes files ----

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// What is wrong with one line of a hashes file, or "" for a good line.
std::string line_fault(const std::string &line)
{
    if (line.empty()) return "the line is empty";
    size_t digits = 0;
    while (digits < line.size() && digits <= 16 && is_hex(line[digits])) ++digits;
    if (digits < 16)
        return "the line starts with " + std::to_string(digits) + " hexadecimal digit" + (digits == 1 ? "" : "s");
    if (digits > 16) return "the line starts with more than 16 hexadecimal digits";
    if (line.size() == 16) return "the line ends after the hash";
    if (line[16] != '\t') return "no tab after the 16 hexadecimal digits";
    if (line.size() == 17) return "the path after the tab is empty";
    if (line.find('\0') != std::string::npos) return "the path holds a NUL byte";
    return "";
}

// Reads a hashes file (or standard input for "-"): one image a line, 16
// hexadecimal digits (either case), a tab and the path, as `ranvique hash`
// prints them; a line may end in CR LF. Returns false with the file, the line
// number and what was expected.
bool read_hash_list(const std::string &file, std::vector<hashed_image> &out, std::string *message)
{
    const bool standard_input = file == "-";
    const std::string name = standard_input ? std::string("standard input") : "'" + file + "'";
    std::string bytes;
    FILE *in = standard_input ? stdin : std::fopen(file.c_str(), "rb");
    if (!in) {
        *message = "cannot read the hashes file " + name + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, got);
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    if (!standard_input) std::fclose(in);
    if (failed) {
        *message = "cannot read the hashes file " + name + ": " + std::strerror(error);
        return false;
    }
    size_t start = 0;
    for (uint64_t number = 1; start < bytes.size(); ++number) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string fault = line_fault(line);
        if (!fault.empty()) {
            *message = "the hashes file " + name + ", line " + std::to_string(number) +
                       ": expected 16 hexadecimal digits, a tab and a path (as `ranvique hash` prints them); " +
                       fault;
            return false;
        }
        hashed_image image;
        for (int k = 0; k < 16; ++k) image.hash = (image.hash << 4) | static_cast<uint64_t>(hex_value(line[k]));
        image.path = line.substr(17);
        out.push_back(std::move(image));
    }
    return true;
}

// ---- gathering the images of one side ----

// One thing to hash, or a failure found while walking.
struct work {
    std::string path;
    std::string error;  // set: nothing to hash, report this
};

// The images of one side: PATHs (files, and folders walked as the folder
// comparison walks them) hashed on the pool, then the images listed in its
// hashes files. A path met a second time is left out. Per-file failures are
// printed as they come, in input order, and counted in *errors.
void gather(const arguments &a, const std::vector<std::string> &paths, std::vector<hashed_image> &listed,
            std::vector<hashed_image> &images, uint64_t *errors)
{
    std::set<std::string> seen;
    std::vector<work> todo;
    auto add = [&](const std::string &path) {
        if (seen.insert(path).second) todo.push_back({path, ""});
    };
    for (const std::string &path : paths) {
        std::error_code ec;
        if (!fs::is_directory(fs::path(path), ec)) {
            add(path);
            continue;
        }
        // The folder's files, its links to nothing and its unreadable
        // folders, together in the order of their relative paths.
        const ranvique::dirs::folder_listing found = ranvique::dirs::list_folder(path, a.include, a.exclude);
        std::vector<std::pair<std::string, std::string>> entries;  // relative path, failure
        for (const std::string &rel : found.files) entries.push_back({rel, ""});
        for (const std::string &rel : found.dangling)
            entries.push_back({rel, "'" + ranvique::dirs::join_path(path, rel) + "' is a symbolic link to nothing"});
        for (const auto &bad : found.unreadable) entries.push_back(bad);
        std::sort(entries.begin(), entries.end());
        for (const auto &e : entries) {
            const std::string full = ranvique::dirs::join_path(path, e.first);
            if (e.second.empty())
                add(full);
            else
                todo.push_back({full, e.second});
        }
    }

    struct hashed {
        bool ok = false;
        uint64_t hash = 0;
        std::string error;
    };
    pool::run_ordered<hashed>(
        todo.size(), jobs_of(a),
        [&](size_t i) {
            hashed h;
            if (!todo[i].error.empty()) {
                h.error = todo[i].error;
                return h;
            }
            try {
                h.ok = ranvique::hash_file(todo[i].path, a.max_pixels, &h.hash, &h.error) != 0;
            } catch (...) {
                h.error = "out of memory hashing '" + todo[i].path + "'";
            }
            return h;
        },
        [&](size_t i, hashed h) {
            if (h.ok) {
                images.push_back({todo[i].path, h.hash});
            } else {
                std::fprintf(stderr, "ranvique: %s\n", h.error.c_str());
                ++*errors;
            }
        });
    for (hashed_image &image : listed)
        if (seen.insert(image.path).second) images.push_back(std::move(image));
}

// The lines of hashes files, read before any image is hashed, so that a
// damaged one stops the command at once.
bool read_hash_lists(const std::vector<std::string> &files, std::vector<hashed_image> &listed, std::string *message)
{
    for (const std::string &file : files)
        if (!read_hash_list(file, listed, message)) return false;
    return true;
}

// ---- groups ----

// Connected components of the pairs over `nodes` nodes (the inputs, then
// the reference images, whose pairs' b is offset by b_at): each group's
// nodes ascending, groups by their first node.
std::vector<std::vector<size_t>> components(size_t nodes, const ranvique::similar_result &r, size_t b_at)
{
    std::vector<size_t> parent(nodes);
    std::iota(parent.begin(), parent.end(), size_t{0});
    auto root = [&](size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (size_t k = 0; k < r.count; ++k) {
        const size_t x = root(static_cast<size_t>(r.pairs[k].a));
        const size_t y = root(static_cast<size_t>(r.pairs[k].b) + b_at);
        if (x != y) parent[std::max(x, y)] = std::min(x, y);  // a root is its component's first node
    }
    std::vector<size_t> slot(nodes, SIZE_MAX);
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> size(nodes, 0);
    for (size_t x = 0; x < nodes; ++x) ++size[root(x)];
    for (size_t x = 0; x < nodes; ++x) {
        const size_t top = root(x);
        if (size[top] < 2) continue;
        if (slot[top] == SIZE_MAX) {
            slot[top] = groups.size();
            groups.emplace_back();
        }
        groups[slot[top]].push_back(x);
    }
    return groups;
}

std::string hash_json(const hashed_image &image)
{
    return "\"path\":" + json_string(image.path) + ",\"hash\":\"" + hash_hex(image.hash) + "\"";
}

}  // namespace

int run_similar(const arguments &a)
{
    const auto started = std::chrono::steady_clock::now();
    const bool against = !a.against.empty() || !a.against_lists.empty();

    // The report folder may not overlap a searched folder: its copies would
    // be searched by the next run.
    if (!a.report.empty()) {
        for (const std::vector<std::string> *side : {&a.positional, &a.against}) {
            for (const std::string &path : *side) {
                std::error_code ec;
                std::string message;
                if (fs::is_directory(fs::path(path), ec) &&
                    !ranvique::dirs::separate_folders({{"searched", path}, {"report", a.report}}, &message)) {
                    std::fprintf(stderr, "ranvique: %s\n", message.c_str());
                    return kError;
                }
            }
        }
    }

    std::vector<hashed_image> inputs, reference, listed, listed_reference;
    uint64_t errors = 0;
    std::string message;
    if (!read_hash_lists(a.hash_lists, listed, &message) ||
        !read_hash_lists(a.against_lists, listed_reference, &message)) {
        std::fprintf(stderr, "ranvique: %s\n", message.c_str());
        return kError;
    }
    gather(a, a.positional, listed, inputs, &errors);
    if (against) gather(a, a.against, listed_reference, reference, &errors);
    if (!a.allow_empty && (inputs.empty() || (against && reference.empty()))) {
        std::fprintf(stderr, "ranvique: %s (an empty search is allowed only with --allow-empty)\n",
                     inputs.empty() ? "no image to search" : "no reference image to search against");
        return kError;
    }

    std::vector<uint64_t> hashes(inputs.size()), reference_hashes(reference.size());
    for (size_t i = 0; i < inputs.size(); ++i) hashes[i] = inputs[i].hash;
    for (size_t i = 0; i < reference.size(); ++i) reference_hashes[i] = reference[i].hash;
    ranvique::similar_result found{};
    char text[ranvique::RANVIQUE_MESSAGE_SIZE] = "";
    const int threads = static_cast<int>(jobs_of(a));
    const int searched =
        against ? ranvique::find_similar_against(hashes.data(), hashes.size(), reference_hashes.data(),
                                                 reference_hashes.size(), a.max_distance, &found, text, threads)
                : ranvique::find_similar(hashes.data(), hashes.size(), a.max_distance, &found, text, threads);
    if (searched != 0) {
        std::fprintf(stderr, "ranvique: %s\n", text);
        return kError;
    }
    struct release {
        ranvique::similar_result &r;
        ~release() { ranvique::free_similar(&r); }
    } release_found{found};

    const size_t reference_at = inputs.size();
    auto image_of = [&](size_t node) -> const hashed_image & {
        return node < reference_at ? inputs[node] : reference[node - reference_at];
    };
    const std::vector<std::vector<size_t>> groups = components(inputs.size() + reference.size(), found, against ? reference_at : 0);

    bool stdout_failed = false;
    std::string out;
    auto flush = [&](bool last) {
        if (out.size() < (1u << 16) && !last) return;
        if (!stdout_failed && !print_out(out)) stdout_failed = true;
        out.clear();
    };
    if (a.pairs) {
        for (size_t k = 0; k < found.count; ++k) {
            const ranvique::similar_pair &p = found.pairs[k];
            out += "{\"a\":" + json_string(inputs[p.a].path) + ",\"b\":" +
                   json_string((against ? reference : inputs)[p.b].path) +
                   ",\"distance\":" + std::to_string(p.distance) + "}\n";
            flush(false);
        }
    } else {
        for (const std::vector<size_t> &g : groups) {
            const uint64_t first = image_of(g[0]).hash;
            out += "{\"members\":[";
            for (size_t k = 0; k < g.size(); ++k) {
                const hashed_image &image = image_of(g[k]);
                out += std::string(k ? "," : "") + "{" + hash_json(image) +
                       ",\"distance\":" + std::to_string(ranvique::hash_distance(first, image.hash));
                if (against) out += std::string(",\"reference\":") + (g[k] >= reference_at ? "true" : "false");
                out += "}";
            }
            out += "]}\n";
            flush(false);
        }
    }
    flush(true);

    bool report_failed = false;
    if (!a.report.empty()) {
        similar_page page;
        page.max_distance = a.max_distance;
        page.against = against;
        page.inputs = &inputs;
        page.reference = &reference;
        page.pairs = found.count;
        for (const std::vector<size_t> &g : groups) {
            std::vector<group_member> members;
            const uint64_t first = image_of(g[0]).hash;
            for (size_t node : g)
                members.push_back({node < reference_at ? node : node - reference_at, node >= reference_at,
                                   ranvique::hash_distance(first, image_of(node).hash)});
            page.groups.push_back(std::move(members));
        }
        std::string m;
        if (write_similar_page(a.report, page, &m)) {
            std::fprintf(stderr, "ranvique: report written to %s\n", a.report.c_str());
        } else {
            std::fprintf(stderr, "ranvique: %s\n", m.c_str());
            report_failed = true;
        }
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string images = std::to_string(inputs.size()) + (inputs.size() == 1 ? " image" : " images");
    if (against)
        images += " against " + std::to_string(reference.size()) +
                  (reference.size() == 1 ? " reference image" : " reference images");
    char summary[512];
    std::snprintf(summary, sizeof summary, "ranvique: %s, %llu %s, %llu %s, %llu %s, %.2f s\n", images.c_str(),
                  static_cast<unsigned long long>(found.count), found.count == 1 ? "pair" : "pairs",
                  static_cast<unsigned long long>(groups.size()), groups.size() == 1 ? "group" : "groups",
                  static_cast<unsigned long long>(errors), errors == 1 ? "error" : "errors", seconds);
    std::fputs(summary, stderr);
    if (stdout_failed) {
        std::fprintf(stderr, "ranvique: cannot write standard output\n");
        return kError;
    }
    if (errors || report_failed) return kError;
    return found.count ? kGateFailed : kPass;
}

}  // namespace cli

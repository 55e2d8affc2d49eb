#include "batch.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "batch_list.h"
#include "output.h"
#include "pair.h"
#include "pool/ordered_pool.h"
#include "ranvique_verdict.h"
#include "single.h"

namespace cli {

namespace {

const char *const kFieldNames[] = {"primary", "secondary", "diff", "mask"};

// Nothing the batch reads is written: a diff output that names an input of
// any pair (an image or a mask, by path, or the same file by another path),
// the --mask of every pair or the list itself is refused, and so is a diff
// output that an earlier line already writes. A diff output that is an input
// of its own line only is refused as compare_pair refuses it, in its words.
void refuse_conflicting_outputs(std::vector<batch_pair> &pairs, const std::string &list_path, const arguments &a)
{
    // Who reads a path: a line number, or one of these.
    constexpr long kList = 0, kMask = -1, kNobody = -2;
    std::map<std::string, long> inputs;
    if (a.mask_set) inputs.emplace(a.mask, kMask);
    // The same files by identity (where the system tells it): another name
    // of an input is an input too.
    std::map<ranvique::file_id, long> input_files;
    ranvique::file_id id;
    if (!list_path.empty() && ranvique::identify_file(list_path, &id)) input_files[id] = kList;
    if (a.mask_set && ranvique::identify_file(a.mask, &id)) input_files.emplace(id, kMask);
    for (const batch_pair &p : pairs) {
        if (!p.error.empty()) continue;
        for (size_t i : {0u, 1u, 3u}) {
            if (i >= p.fields.size() || p.fields[i].empty()) continue;
            inputs.emplace(p.fields[i], p.line);
            if (ranvique::identify_file(p.fields[i], &id)) input_files.emplace(id, p.line);
        }
    }
    std::map<std::string, long> outputs;
    for (batch_pair &p : pairs) {
        if (!p.error.empty() || p.field(2).empty()) continue;
        const std::string &out = p.fields[2];
        long other = kNobody;
        auto in = inputs.find(out);
        if (in != inputs.end()) other = in->second;
        if (other == kNobody && ranvique::identify_file(out, &id)) {
            auto f = input_files.find(id);
            if (f != input_files.end()) other = f->second;
        }
        if (other == p.line) p.error = ranvique::refuse_diff_path(out, {p.field(0), p.field(1), p.field(3)});
        if (!p.error.empty()) continue;
        if (other == kList) {
            p.error = "diff output '" + out + "' is the list being read; not written";
        } else if (other == kMask) {
            p.error = "diff output '" + out + "' is the --mask of this batch; not written";
        } else if (other != kNobody) {
            p.error = "diff output '" + out + "' is also read by this batch (line " + std::to_string(other) +
                      "); not written";
        } else {
            auto earlier = outputs.emplace(out, p.line);
            if (!earlier.second)
                p.error = "diff output '" + out + "' is also written by line " + std::to_string(earlier.first->second) +
                          "; not written";
        }
    }
}

struct line_result {
    int status = kPass;
    std::string json;
};

line_result evaluate_pair(const batch_pair &p, const arguments &a, bool parallel_decode)
{
    line_result out;
    std::string &json = out.json;
    json = "{\"line\":" + std::to_string(p.line);
    for (size_t i = 0; i < p.fields.size() && i < 4; ++i)
        json += ",\"" + std::string(kFieldNames[i]) + "\":" + json_string(p.fields[i]);
    ranvique::pair_outcome o;
    ranvique::pair_job job;
    if (!p.error.empty()) {
        o.error = p.error;
    } else {
        job = pair_job_of(a, p.fields[0], p.fields[1], p.field(3));
        job.diff = p.field(2);
        job.draw = a.diff_only_changed ? ranvique::draw_when::changed : ranvique::draw_when::always;
        job.options.perceptual = true;
        job.options.parallel_decode = parallel_decode;
        o = ranvique::compare_pair(job);
        if (o.compared && !o.result.has_perceptual) {
            // An image without pixels has no perceptual hash.
            o.compared = false;
            o.error = o.result.perceptual_message;
        }
    }
    const ranvique::compare_result &r = o.result;
    const bool answered = o.have_result;
    if (answered && !r.size_mismatch)
        json += "," + stats_fields(r, o.ignores) + ranvique::noise_json(ranvique::noise_of(job, o));
    if (answered && r.has_perceptual) {
        json += ",\"perceptual\":" + format_score(r.perceptual);
        if (a.hashes)
            json += ",\"primary_hash\":\"" + hash_hex(r.primary_hash) + "\",\"secondary_hash\":\"" +
                    hash_hex(r.secondary_hash) + "\"";
    }
    if (answered && r.size_mismatch)
        json += ",\"identical\":false,\"size_mismatch\":" + json_string(r.size_message);
    if (answered && !o.decoded) json += ",\"decoded\":false";
    if (!p.field(2).empty() && a.diff_only_changed && o.compared)
        json += std::string(",\"diff_written\":") + (o.diff_written ? "true" : "false");
    if (!o.compared) {
        json += ",\"error\":" + json_string(o.error);
    } else if (a.gate.any() || r.size_mismatch) {
        // passed, as the bindings name it; pass is its former name, kept.
        const char *verdict = o.decision.pass ? "true" : "false";
        json += std::string(",\"pass\":") + verdict + ",\"passed\":" + verdict;
        if (!o.decision.pass) json += ",\"reason\":" + json_string(ranvique::reason_text(o.decision));
    }
    json += "}\n";
    out.status = outcome_status(o);
    return out;
}

bool stderr_is_terminal()
{
#if !defined(_WIN32)
    return isatty(2) != 0;
#else
    return false;
#endif
}

}  // namespace

int run_batch(const arguments &a)
{
    std::vector<batch_pair> pairs;
    std::string list_path = a.positional.empty() ? "-" : a.positional[0];
    bool ok;
    if (list_path == "-") {
        ok = read_list(std::cin, pairs);
        list_path.clear();
    } else {
        std::ifstream in(list_path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "ranvique: cannot read the list '%s'\n", list_path.c_str());
            return kError;
        }
        ok = read_list(in, pairs);
    }
    if (!ok) {
        std::fprintf(stderr, "ranvique: cannot read the list\n");
        return kError;
    }
    refuse_conflicting_outputs(pairs, list_path, a);

    const unsigned jobs = jobs_of(a);
    // One pair at a time: its two files decode at once instead.
    const bool parallel_decode = jobs == 1;
    const bool progress = stderr_is_terminal() && !pairs.empty();
    int status = kPass;
    bool write_failed = false;
    size_t finished = 0;
    pool::run_ordered<line_result>(
        pairs.size(), jobs, [&](size_t i) { return evaluate_pair(pairs[i], a, parallel_decode); },
        [&](size_t, line_result r) {
            if (r.status > status) status = r.status;
            if (!print_out(r.json)) write_failed = true;
            ++finished;
            if (progress) std::fprintf(stderr, "\rranvique: %zu/%zu pairs", finished, pairs.size());
        });
    if (progress) std::fprintf(stderr, "\r\033[K");
    if (write_failed) {
        std::fprintf(stderr, "ranvique: cannot write standard output\n");
        return kError;
    }
    return status;
}

}  // namespace cli

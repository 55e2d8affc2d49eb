/*
 * Runs the commands that compare one pair of files, and the hash command. run_single either hashes
 * both files directly (perceptual with no pixel gate) or builds a compare_pair job. It then prints
 * one answer for the command on standard output, prints the verdict's reasons, and returns a
 * status taken from the outcome. run_hash hashes every positional file on the pool and prints the
 * lines in argument order. print_out reports write and flush failures, so both runners can turn
 * them into kError.
 */
#include "single.h"

#include <cstdio>

#include "output.h"
#include "pair.h"
#include "pool/ordered_pool.h"
#include "ranvique_verdict.h"

namespace cli {

namespace {

// The perceptual score alone: each file hashed on its own, nothing resampled,
// and the perceptual gate (the only one that applies) judged on it.
ranvique::pair_outcome hash_both(const arguments &a)
{
    ranvique::pair_outcome o;
    uint64_t first = 0, second = 0;
    // The second file is hashed only when the first succeeded. Either failure leaves compared
    // false with the message in o.error, which run_single prints before returning kError.
    if (!ranvique::hash_file(a.positional[0], a.max_pixels, &first, &o.error) ||
        !ranvique::hash_file(a.positional[1], a.max_pixels, &second, &o.error))
        return o;
    o.compared = true;
    o.result.has_perceptual = 1;
    o.result.primary_hash = first;
    o.result.secondary_hash = second;
    o.result.perceptual = ranvique::perceptual_score(first, second);
    o.decision = ranvique::judge(o.result, a.gate);
    return o;
}

std::string hash_fields(const ranvique::compare_result &r)
{
    return ",\"primary_hash\":\"" + hash_hex(r.primary_hash) + "\",\"secondary_hash\":\"" + hash_hex(r.secondary_hash) +
           "\"";
}

}  // namespace

bool print_out(const std::string &text)
{
    // A short write, or a failed flush or stream error, means standard output is gone (a closed
    // pipe, a full disk), so the caller can fail instead of printing nothing silently.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int run_single(const arguments &a)
{
    const std::string &command = a.command;
    ranvique::pair_outcome o;
    // stats with --hashes needs the perceptual hashes too, so the pair job must compute them.
    const bool wants_perceptual = command == "perceptual" || a.hashes;
    ranvique::pair_job job = pair_job_of(a, a.positional[0], a.positional[1]);
    // Only perceptual with no pixel gate at all can skip decoding. Any pixel gate needs the full
    // comparison so that judge has pixel numbers to test.
    if (command == "perceptual" && !a.gate.min_similarity && !a.gate.max_different_pixels &&
        !a.gate.max_region_pixels) {
        o = hash_both(a);
    } else {
        if (command == "diff") job.diff = a.positional[2];
        // One pair answers as the library does: files with the same bytes
        // are decoded too, and a damaged one is an error.
        job.decode_identical = true;
        job.options.perceptual = wants_perceptual;
        job.options.parallel_decode = true;
        o = ranvique::compare_pair(job);
        if (o.compared && wants_perceptual && !o.result.has_perceptual) {
            // An image without pixels has no perceptual hash.
            o.compared = false;
            o.error = o.result.perceptual_message;
        }
    }
    if (!o.compared) {
        std::fprintf(stderr, "ranvique: %s\n", o.error.c_str());
        return kError;
    }
    const ranvique::compare_result &r = o.result;
    std::string answer;
    // A size mismatch answers only for stats. The other commands print an empty line-less answer,
    // and the exit status alone reports the mismatch.
    if (r.size_mismatch) {
        if (command == "stats") answer = "{\"identical\":false,\"size_mismatch\":" + json_string(r.size_message) + "}\n";
    } else if (command == "similarity") {
        answer = format_score(r.similarity) + "\n";
    } else if (command == "stats") {
        answer = "{" + stats_fields(r, o.ignores) + ranvique::noise_json(ranvique::noise_of(job, o)) +
                 (a.hashes ? hash_fields(r) : "") + "}\n";
    } else if (command == "perceptual") {
        answer = format_score(r.perceptual) + "\n";
    } else {
        // The diff command answers with the path it wrote the difference image to (third
        // positional argument).
        answer = a.positional[2] + "\n";
    }
    if (!print_out(answer)) {
        std::fprintf(stderr, "ranvique: cannot write standard output\n");
        return kError;
    }
    print_reasons(r, o.decision);
    return outcome_status(o);
}

int run_hash(const arguments &a)
{
    struct hashed {
        bool ok = false;
        uint64_t hash = 0;
        std::string error;
    };
    int status = kPass;
    bool write_failed = false;
    // The hashing lambda runs on worker threads. The printing lambda receives results in index
    // order, so output follows argument order. A failed file sets kError but does not stop the
    // others.
    pool::run_ordered<hashed>(
        a.positional.size(), jobs_of(a),
        [&](size_t i) {
            hashed h;
            h.ok = ranvique::hash_file(a.positional[i], a.max_pixels, &h.hash, &h.error) != 0;
            return h;
        },
        [&](size_t i, hashed h) {
            if (h.ok) {
                // A write failure is only recorded here, and reported once after all files are
                // done.
                if (!print_out(hash_hex(h.hash) + "\t" + a.positional[i] + "\n")) write_failed = true;
            } else {
                std::fprintf(stderr, "ranvique: %s\n", h.error.c_str());
                status = kError;
            }
        });
    if (write_failed) {
        std::fprintf(stderr, "ranvique: cannot write standard output\n");
        return kError;
    }
    return status;
}

}  // namespace cli

#include "single.h"

#include <cstdio>

#include "output.h"
#include "pair.h"
#include "pool/ordered_pool.h"

namespace cli {

namespace {

const std::vector<std::string> kGateOptions = {"--min-similarity", "--max-different-pixels", "--min-perceptual",
                                               "--max-pixels"};
const std::vector<std::string> kCompareOptions = {"--min-similarity", "--max-different-pixels", "--min-perceptual",
                                                  "--max-pixels",     "--tolerance",            "--ignore",
                                                  "--mask",           "--size-policy",          "--diff-style",
                                                  "--diff-color",     "--hashes"};

// The perceptual score alone: each file hashed on its own, nothing resampled.
bool hash_both(const arguments &a, pair_outcome &o)
{
    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
    uint64_t first, second;
    if (!ranvique::hash_image(a.positional[0].c_str(), a.max_pixels, &first, message) ||
        !ranvique::hash_image(a.positional[1].c_str(), a.max_pixels, &second, message)) {
        o.failed = true;
        o.error = message;
        return false;
    }
    o.have_result = true;
    o.result.has_perceptual = 1;
    o.result.primary_hash = first;
    o.result.secondary_hash = second;
    o.result.perceptual = ranvique::perceptual_score(first, second);
    if (a.gate.min_perceptual_set && o.result.perceptual < a.gate.min_perceptual) {
        o.gate_failed = true;
        o.gate_messages.push_back("perceptual score " + format_score(o.result.perceptual) + " is below the minimum " +
                                  format_score(a.gate.min_perceptual));
    }
    return true;
}

std::string hash_fields(const ranvique::compare_result &r)
{
    return ",\"primary_hash\":\"" + hash_hex(r.primary_hash) + "\",\"secondary_hash\":\"" + hash_hex(r.secondary_hash) +
           "\"";
}

}  // namespace

bool print_out(const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int run_single(const arguments &a)
{
    const std::string &command = a.command;
    const size_t want = command == "diff" ? 3 : 2;
    if (a.positional.size() != want)
        throw usage_error{command + " needs " + (want == 3 ? "3 paths (A B OUT)" : "2 paths (A B)") + ", given " +
                          std::to_string(a.positional.size())};
    check_only(a, command == "perceptual" ? kGateOptions : kCompareOptions);
    if (a.hashes && command != "stats") throw usage_error{"--hashes is not an option of " + command};

    pair_outcome o;
    if (command == "perceptual" && !a.gate.min_similarity_set && !a.gate.max_different_set) {
        hash_both(a, o);
    } else {
        pair_request request;
        request.primary = a.positional[0];
        request.secondary = a.positional[1];
        if (command == "diff") request.diff = a.positional[2];
        request.perceptual = command == "perceptual" || a.hashes;
        request.parallel_decode = true;
        o = run_pair(request, a);
    }
    if (o.failed) {
        std::fprintf(stderr, "ranvique: %s\n", o.error.c_str());
        return kError;
    }
    const ranvique::compare_result &r = o.result;
    std::string answer;
    if (r.size_mismatch) {
        if (command == "stats") answer = "{\"identical\":false,\"size_mismatch\":" + json_string(r.size_message) + "}\n";
    } else if (command == "similarity") {
        answer = format_score(r.similarity) + "\n";
    } else if (command == "stats") {
        answer = "{" + stats_fields(r, o.ignores) + (a.hashes ? hash_fields(r) : "") + "}\n";
    } else if (command == "perceptual") {
        answer = format_score(r.perceptual) + "\n";
    } else {
        answer = a.positional[2] + "\n";
    }
    if (!print_out(answer)) {
        std::fprintf(stderr, "ranvique: cannot write standard output\n");
        return kError;
    }
    for (const std::string &m : o.gate_messages) {
        if (r.size_mismatch) std::fprintf(stderr, "ranvique: %s\n", m.c_str());
        else std::fprintf(stderr, "ranvique: gate failed: %s\n", m.c_str());
    }
    return outcome_status(o);
}

int run_hash(const arguments &a)
{
    if (a.positional.empty()) throw usage_error{"hash needs at least one FILE"};
    check_only(a, {"--jobs", "--max-pixels"});
    struct hashed {
        bool ok = false;
        uint64_t hash = 0;
        std::string error;
    };
    const unsigned jobs = static_cast<unsigned>(a.jobs > 0 ? a.jobs : default_jobs());
    int status = kPass;
    bool write_failed = false;
    pool::run_ordered<hashed>(
        a.positional.size(), jobs,
        [&](size_t i) {
            hashed h;
            char message[ranvique::RANVIQUE_MESSAGE_SIZE];
            h.ok = ranvique::hash_image(a.positional[i].c_str(), a.max_pixels, &h.hash, message) != 0;
            if (!h.ok) h.error = message;
            return h;
        },
        [&](size_t i, hashed h) {
            if (h.ok) {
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

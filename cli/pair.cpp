#include "pair.h"

#include "output.h"

namespace cli {

namespace {

void apply_gates(const gates &g, pair_outcome &o)
{
    const ranvique::compare_result &r = o.result;
    if (r.size_mismatch) {
        o.gate_failed = true;
        o.gate_messages.push_back(r.size_message);
        return;
    }
    if (g.min_similarity_set && r.similarity < g.min_similarity) {
        o.gate_failed = true;
        o.gate_messages.push_back("similarity " + format_score(r.similarity) + " is below the minimum " +
                                  format_score(g.min_similarity));
    }
    if (g.max_different_set && r.different_pixels > g.max_different) {
        o.gate_failed = true;
        o.gate_messages.push_back(std::to_string(r.different_pixels) + " pixels differ, more than the maximum " +
                                  std::to_string(g.max_different));
    }
    if (g.min_perceptual_set && r.perceptual < g.min_perceptual) {
        o.gate_failed = true;
        o.gate_messages.push_back("perceptual score " + format_score(r.perceptual) + " is below the minimum " +
                                  format_score(g.min_perceptual));
    }
}

}  // namespace

pair_outcome run_pair(const pair_request &request, const arguments &a)
{
    pair_outcome o;
    ranvique::compare_options options = core_options(a);
    if (!request.mask.empty()) options.mask_path = request.mask.c_str();
    options.perceptual = request.perceptual || a.gate.min_perceptual_set;
    options.parallel_decode = request.parallel_decode;
    o.ignores = options.ignore_count > 0 || options.mask_path != nullptr;

    char message[ranvique::RANVIQUE_MESSAGE_SIZE];
    ranvique::pair_canvas canvas;
    const bool drawing = !request.diff.empty();
    if (!ranvique::compare_images(request.primary.c_str(), request.secondary.c_str(), options, &o.result,
                                  drawing ? &canvas : nullptr, message)) {
        o.failed = true;
        o.error = message;
        return o;
    }
    o.have_result = true;
    if (options.perceptual && !o.result.has_perceptual) {
        // An image without pixels has no perceptual hash.
        ranvique::release_canvas(&canvas);
        o.failed = true;
        o.error = o.result.perceptual_message;
        return o;
    }
    apply_gates(a.gate, o);
    const bool changed = o.result.different_pixels > 0 || o.gate_failed;
    if (drawing && !o.result.size_mismatch && (!request.diff_only_changed || changed)) {
        if (!ranvique::write_difference(&canvas, options, request.diff.c_str(), message)) {
            o.failed = true;
            o.error = message;
            return o;
        }
        o.diff_written = true;
    }
    ranvique::release_canvas(&canvas);
    return o;
}

int outcome_status(const pair_outcome &o)
{
    if (o.failed) return kError;
    return o.gate_failed ? kGateFailed : kPass;
}

}  // namespace cli

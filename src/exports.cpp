// quillmar-ranvique: the seven C exports of the module. Each is the core at
// its defaults; the last-error text and the statistics text are the only
// process-wide state, and they live here.

#ifndef RANVIQUE_BUILDING
#define RANVIQUE_BUILDING
#endif
#include "ranvique.h"
#include "core_internal.h"

#include <cstdint>
#include <cstring>

using namespace ranvique::internal;
using ranvique::RANVIQUE_MESSAGE_SIZE;

// ---- the seven exports: the core at its defaults, and the two process-wide texts ----

static char s_last_error[1024];
static char s_stats_buf[1024];

extern "C" RANVIQUE_API int ranvique_init(void)
{
    s_last_error[0] = '\0';
    return 1;
}

extern "C" RANVIQUE_API void ranvique_cleanup(void)
{
    s_last_error[0] = '\0';
    s_stats_buf[0] = '\0';
}

extern "C" RANVIQUE_API const char *ranvique_last_error(void)
{
    return s_last_error;
}

// The core writes a failure's message into a text of the call's own (a path
// argument may even point into the last-error text). That text starts as a
// copy of the last-error text and goes back whole, so the message lands as
// its writer stored it: a fixed one with zero bytes behind it, a formatted one
// with the older bytes left there. Index 1023 stays zero throughout.
static void begin_message(char *message)
{
    memcpy(message, s_last_error, RANVIQUE_MESSAGE_SIZE);
}

static void keep_message(const char *message)
{
    memcpy(s_last_error, message, sizeof s_last_error - 1);
}

// The pixel comparison behind similarity, stats and diff: the core at its
// defaults without the hashes. A success empties the last-error text, a
// failure leaves its message there.
static int export_compare(const char *primary_path, const char *secondary_path, ranvique::compare_result *result,
                          ranvique::pair_canvas *keep)
{
    ranvique::compare_options options;
    options.perceptual = false;
    options.fast_png = false;  // the exports decode with stb alone
    char message[RANVIQUE_MESSAGE_SIZE];
    begin_message(message);
    if (!ranvique::compare_images(primary_path, secondary_path, options, result, keep, message)) {
        keep_message(message);
        return 0;
    }
    s_last_error[0] = '\0';
    return 1;
}

extern "C" RANVIQUE_API float ranvique_similarity(const char *primary_path, const char *secondary_path)
{
    ranvique::compare_result r;
    if (!export_compare(primary_path, secondary_path, &r, nullptr)) return -1.0f;
    return r.similarity;
}

extern "C" RANVIQUE_API const char *ranvique_stats(const char *primary_path, const char *secondary_path)
{
    if (!primary_path || !secondary_path) {
        set_error(s_last_error, "Null image path or metrics pointer");
        return nullptr;
    }
    ranvique::compare_result r;
    if (!export_compare(primary_path, secondary_path, &r, nullptr)) return nullptr;
    ranvique::format_stats(r, s_stats_buf, sizeof s_stats_buf);
    return s_stats_buf;
}

extern "C" RANVIQUE_API int ranvique_diff(const char *primary_path, const char *secondary_path,
                                          const char *output_path)
{
    if (!output_path || !output_path[0]) {
        set_error(s_last_error, "Null or empty output image path");
        return 0;
    }
    if (!primary_path || !secondary_path) {
        set_error(s_last_error, "Null image path or metrics pointer");
        return 0;
    }
    ranvique::compare_result r;
    ranvique::pair_canvas canvas;
    if (!export_compare(primary_path, secondary_path, &r, &canvas)) return 0;
    char message[RANVIQUE_MESSAGE_SIZE];
    begin_message(message);
    if (!ranvique::write_difference(&canvas, ranvique::compare_options{}, output_path, message)) {
        keep_message(message);
        return 0;
    }
    return 1;
}

extern "C" RANVIQUE_API float ranvique_perceptual(const char *first_path, const char *second_path)
{
    uint64_t first, second;
    char message[RANVIQUE_MESSAGE_SIZE];
    begin_message(message);
    // Never empties the last-error text: only a failure writes it.
    if (!ranvique::hash_image(first_path, 0, &first, message, nullptr, false) ||
        !ranvique::hash_image(second_path, 0, &second, message, nullptr, false)) {
        keep_message(message);
        return -1.0f;
    }
    return ranvique::perceptual_score(first, second);
}

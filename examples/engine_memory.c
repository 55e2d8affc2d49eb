/* A host that holds its pictures in memory (a renderer's frame and its
 * reference) and compares them through the engine's C API: a perceptual
 * threshold, the changed regions, and a gate on the largest region.
 * Needs only ranvique_engine.h and the library. usage: engine_memory */
#include <stdio.h>
#include <string.h>

#include "ranvique_engine.h"

#define W 64
#define H 48

int main(void)
{
    static unsigned char reference[W * H * 4], frame[W * H * 4];
    ranvique_input primary, secondary;
    ranvique_options *options;
    ranvique_result *result = NULL;
    size_t k;
    int x, y, status;

    /* A grey gradient; the frame has a 10 x 5 patch of bright red and one
     * pixel a shade off. */
    for (y = 0; y < H; ++y)
        for (x = 0; x < W; ++x) {
            unsigned char *p = reference + 4 * (y * W + x);
            p[0] = p[1] = p[2] = (unsigned char)(x * 3 + y);
            p[3] = 255;
        }
    memcpy(frame, reference, sizeof frame);
    for (y = 20; y < 25; ++y)
        for (x = 30; x < 40; ++x) {
            unsigned char *p = frame + 4 * (y * W + x);
            p[0] = 255;
            p[1] = p[2] = 0;
        }
    frame[4 * (5 * W + 5)] += 4;

    memset(&primary, 0, sizeof primary);
    primary.size = sizeof primary;
    primary.kind = RANVIQUE_INPUT_PIXELS;
    primary.path = "reference";
    primary.data = reference;
    primary.data_size = sizeof reference;
    primary.width = W;
    primary.height = H;
    primary.channels = 4;
    secondary = primary;
    secondary.path = "frame";
    secondary.data = frame;

    options = ranvique_options_new();
    if (!options) return 2;
    if (ranvique_options_set(options, "threshold", "0.1") != RANVIQUE_OK ||
        ranvique_options_set(options, "regions", "true") != RANVIQUE_OK ||
        ranvique_options_set(options, "max-region-pixels", "25") != RANVIQUE_OK) {
        fprintf(stderr, "%s\n", ranvique_options_message(options));
        ranvique_options_free(options);
        return 2;
    }
    status = ranvique_compare(options, &primary, &secondary, &result);
    ranvique_options_free(options);
    if (status != RANVIQUE_OK) {
        fprintf(stderr, "%s: %s\n", ranvique_status_text(status), ranvique_result_message(result));
        ranvique_result_free(result);
        return 2;
    }
    printf("similarity %.2f, %llu of %llu pixels differ\n", (double)ranvique_result_similarity(result),
           (unsigned long long)ranvique_result_different_pixels(result),
           (unsigned long long)ranvique_result_total_pixels(result));
    for (k = 0; k < ranvique_result_regions_listed(result); ++k) {
        const ranvique_region *r = ranvique_result_region(result, k);
        printf("region at %d,%d (%dx%d): %llu pixels\n", (int)r->x, (int)r->y, (int)r->width, (int)r->height,
               (unsigned long long)r->pixels);
    }
    printf("%s", ranvique_result_passed(result) ? "pass\n" : "fail: ");
    for (k = 0; k < ranvique_result_reason_count(result); ++k)
        printf("%s\n", ranvique_result_reason(result, k)->text);
    status = ranvique_result_passed(result) ? 0 : 1;
    ranvique_result_free(result);
    return status;
}

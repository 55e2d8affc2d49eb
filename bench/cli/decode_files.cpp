// Decodes each file named on the command line to RGBA, one after the other,
// and frees it: the time a comparison of those files cannot go below when it
// decodes them in turn.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        int w, h, n;
        unsigned char *px = stbi_load(argv[i], &w, &h, &n, 4);
        if (!px) {
            std::fprintf(stderr, "%s: %s\n", argv[i], stbi_failure_reason());
            return 1;
        }
        stbi_image_free(px);
    }
    return 0;
}

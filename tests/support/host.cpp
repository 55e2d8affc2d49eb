#include "host.h"

#include <cstdio>
#include <cstdlib>

namespace host {

static api load()
{
    api a{};
    if (!ranvique_exports_load(ranvique_library_path(RANVIQUE_MODULE_PATH), &a)) std::abort();
    return a;
}

const api &lib()
{
    static const api a = load();
    return a;
}

std::string error()
{
    const char *text = lib().last_error();
    if (!text) {
        std::fprintf(stderr, "host: ranvique_last_error returned null\n");
        std::abort();
    }
    return text;
}

}  // namespace host

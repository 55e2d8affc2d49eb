// The batch command's list parser (cli/batch_list.cpp) on fuzzed text. The
// pairs it returns must give back the input: every non-empty line (less one
// trailing CR) is one pair whose fields, joined with tabs, are the line; a
// pair has an error exactly when its line holds a NUL byte or has fewer than
// 2 or more than 4 fields.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    std::vector<cli::batch_pair> pairs;
    if (!cli::read_list(in, pairs)) abort();

    // The lines as getline gives them: split at '\n', no empty last line.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    size_t next = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (next >= pairs.size()) abort();
        const cli::batch_pair &p = pairs[next++];
        if (p.line != static_cast<long>(i + 1)) abort();
        std::string joined;
        for (size_t k = 0; k < p.fields.size(); ++k) {
            if (p.fields[k].find('\t') != std::string::npos || p.fields[k].find('\n') != std::string::npos) abort();
            joined += (k ? "\t" : "") + p.fields[k];
        }
        if (joined != line) abort();
        const bool refused = line.find('\0') != std::string::npos || p.fields.size() < 2 || p.fields.size() > 4;
        if (refused == p.error.empty()) abort();
        if (refused && p.error.rfind("line " + std::to_string(i + 1) + ": ", 0) != 0) abort();
        for (size_t k = 0; k < 6; ++k)
            if (p.field(k) != (k < p.fields.size() ? p.fields[k] : std::string())) abort();
    }
    if (next != pairs.size()) abort();
    return 0;
}

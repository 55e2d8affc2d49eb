/*
 * Splits the batch list into batch_pair records, one per non-empty line, each numbered by its
 * place in the stream. A malformed line stays in the list with an error instead of being dropped,
 * so it still gets its own output line.
 */
#include "batch_list.h"

#include <utility>

namespace cli {

bool read_list(std::istream &in, std::vector<batch_pair> &pairs)
{
    std::string text;
    long number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        batch_pair p;
        p.line = number;
        size_t start = 0;
        for (;;) {
            size_t tab = text.find('\t', start);
            // Empty fields are kept: "a\t\tb" yields three fields, the middle one empty; a line
            // with no tab yields one field.
            p.fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (text.find('\0') != std::string::npos) {
            p.error = "line " + std::to_string(number) + ": a NUL byte in the line";
        } else if (p.fields.size() < 2 || p.fields.size() > 4) {
            p.error = "line " + std::to_string(number) + ": expected 2 to 4 tab-separated fields, found " +
                      std::to_string(p.fields.size());
        }
        pairs.push_back(std::move(p));
    }
    return !in.bad();
}

}  // namespace cli

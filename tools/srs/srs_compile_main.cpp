// Build tool: compiles one rule-set source list into the core's binary rule-set format.
//   qn-srs-compile <source list> <output .srs>
#include "srs.h"

#include <cstdio>
#include <fstream>
#include <iterator>

// Runs parse, encode and read-back in memory, each only if the last succeeded, and opens the
// output path after that, so a rejected list leaves an existing output file untouched. Wrong usage
// exits with 2, a failed stage with 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source list> <output .srs>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<srs::Rule> rules;
    std::string error;
    if (!srs::parseSourceList(text, rules, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto bytes = srs::encode(rules, 2, error);
    // Failure shows as an empty vector, as even a file without rules has its magic and version
    // byte.
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // What we write must read back cleanly.
    const auto check = srs::read(bytes);
    if (!check.ok) {
        std::fprintf(stderr, "%s: written file does not read back: %s\n", argv[1], check.error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open also ends here, because the stream stays in its failed state through the
    // write.
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}

/*
 * Reports a broken expectation on stderr, flushed first because abort() need not flush.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz expectation failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz

// One libFuzzer program per target: FUZZ_TARGET names its entry in targets.h.
#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int (*entry())(const uint8_t *, size_t)
{
    static int (*const run)(const uint8_t *, size_t) = [] {
        for (const fuzz::Target &t : fuzz::targets())
            if (std::strcmp(t.name, FUZZ_TARGET) == 0) return t.run;
        std::fprintf(stderr, "no fuzz target named %s\n", FUZZ_TARGET);
        std::abort();
    }();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        return entry()(data, size);
    } catch (const fuzz::PropertyViolation &e) {
        std::fprintf(stderr, "property violated in %s: %s\n", FUZZ_TARGET, e.what());
        std::abort();
    }
}

// The demo: what Replicor does, end to end, on a small sample domain.
#include <cstdio>  // std::printf

#include "replicor/change_type.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"

int main() {
    using namespace replicor;
    SafeArray grid(vt::Long, {{1, 3}, {0, 2}});
    grid.Set({2, 1}, Variant(std::string("42")));
    std::printf("Replicor demo\n");
    std::printf("  a Long array (1 To 3, 0 To 1) holds %d at (2, 1)\n",
                grid.Get({2, 1}).Get<std::int32_t>());
    std::printf("  2.5 as Long is %d, \"&HFF\" as Integer is %d\n",
                To<std::int32_t>(Variant(2.5)), To<std::int16_t>(Variant("&HFF")));
    return 0;
}

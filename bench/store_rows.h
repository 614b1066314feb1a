#pragma once
// Rows for a large key-value store: a few hundred bytes each, every thousandth one 4 KB.
#include "core/json/json.h"
#include "storage/key_value_store.h"

#include <string>
#include <vector>

namespace qn::bench {
inline std::vector<KvOp> largeStoreRows(int rows) {
    std::vector<KvOp> ops;
    ops.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
        Json v{{"id", i}, {"name", "Node " + std::to_string(i)}, {"host", "node" + std::to_string(i) + ".example.test"},
               {"port", 443}, {"tags", Json::array({"a", "b", "c"})}, {"latency", 12.5}};
        if (i % 1000 == 0) v["blob"] = std::string(4096, 'x');
        ops.push_back(KvOp{"row." + std::to_string(i), dumpJson(v)});
    }
    return ops;
}
} // namespace qn::bench

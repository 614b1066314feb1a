#pragma once
// A product's compact JSON text written straight from its members, byte for byte what
// dumpJson(product.toJson()) gives, and read back the same way: a cache of tens of thousands of
// nodes needs no tree for it.
#include "models/products/product_models.h"

#include <string>

namespace qn {

void appendProductJson(std::string& out, const UserProductsResponse& product);

class JsonTextReader;
// A product read straight from its text into `out`, as fromJson reads the tree of that text,
// without the tree; false for a text left to the tree's reader (not an object, a repeated name,
// a syntax error, a record fromJson would refuse). Throws what fromJson throws.
bool readProductJson(UserProductsResponse& out, JsonTextReader& in);

} // namespace qn

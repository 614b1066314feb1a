#pragma once
// A product's compact JSON text written straight from its members, byte for byte what
// dumpJson(product.toJson()) gives: a cache of tens of thousands of nodes needs no tree for it.
#include "models/products/product_models.h"

#include <string>

namespace qn {

void appendProductJson(std::string& out, const UserProductsResponse& product);

} // namespace qn

#pragma once
// One service package of the account as the billing panel's server module sent it.
#include "core/json/json.h"
#include "models/products/product_models.h"

#include <QString>
#include <stdexcept>

namespace qn {

struct V2RayServicePackage {
    Json data;  // the package object exactly as the panel sent it

    // The "name" entry; empty when absent or null. Throws std::invalid_argument for another type.
    QString name() const {
        auto it = data.find("name");
        if (it == data.end() || it->is_null()) return {};
        if (!it->is_string()) throw std::invalid_argument("package name is not a text");
        return toQString(it->get_ref<const std::string&>());
    }
    // The "status" entry is "active" under the one status rule.
    bool isActive() const {
        auto it = data.find("status");
        return it != data.end() && isActivePackageStatus(jsonText(*it).value_or(QString()));
    }
};

} // namespace qn

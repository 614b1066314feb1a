#pragma once
// The account API's origins: the origin list service and the server-clock skew.
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"

namespace qn {

struct AppParts;

struct ApiWiring {
    explicit ApiWiring(AppParts& root);

    ClockSkewService clockSkew;
    ApiPathService apiPath;
};

} // namespace qn

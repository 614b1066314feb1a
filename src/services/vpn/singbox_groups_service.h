#pragma once
// Holder of the core's proxy-group observables; registered permanently at start-up.
namespace qn {
class SingboxGroupsService {
public:
    SingboxGroupsService() = default;
};
} // namespace qn

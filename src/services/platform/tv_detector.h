#pragma once
namespace qn {
// TV detection; a desktop build is never a TV.
class TVDetector {
public:
    bool isTV() const { return false; }
};
} // namespace qn

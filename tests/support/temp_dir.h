#pragma once
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace qn::test {

// A temporary directory that stops the run when it cannot be made (a full disk): an invalid one
// has an empty path, so a test's `path() + "/file"` would write at the root of the file system.
class TempDir : public QTemporaryDir {
public:
    TempDir() {
        if (isValid()) return;
        std::fprintf(stderr, "cannot make a temporary directory: %s\n", qPrintable(errorString()));
        std::abort();
    }
};

} // namespace qn::test

// Adds rows to the key-value store in a directory, through the store's own backend, for start-up
// measurements of a large store (bench/signed-in-home --rows).
//   qn-fill-store <store directory> <rows>
#include "store_rows.h"

#include <QString>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <store directory> <rows>\n", argv[0]);
        return 2;
    }
    int rows = 0;
    try {
        rows = std::stoi(argv[2]);
    } catch (const std::exception&) {
        rows = -1;
    }
    if (rows < 0 || rows > 10'000'000) {
        std::fprintf(stderr, "rows: a number from 0 to 10000000\n");
        return 2;
    }
    try {
        qn::SqliteKvBackend backend;
        backend.openSync(QString::fromLocal8Bit(argv[1]));
        backend.applySync(qn::bench::largeStoreRows(rows));
        backend.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

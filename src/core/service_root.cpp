/*
 * Turns misuse of a root-bound service into a std::logic_error, logging it first so a trace
 * remains even if a caller swallows the exception. Neither function has a path that returns, as
 * their [[noreturn]] declarations require.
 */
#include "core/service_root.h"

#include "core/log/log.h"

#include <string>

namespace qn {

MissingServiceRoot::MissingServiceRoot(const char* name)
    : std::logic_error(std::string(name) + "::instance() was reached without the composition root") {}

void failWithoutServiceRoot(const char* name) {
    MissingServiceRoot error(name);
    log::error(QStringLiteral("[AppServices] ") + QString::fromUtf8(error.what()));
    throw error;
}

void failOnSecondServiceBinding(const char* name) {
    const std::string text = std::string(name) + " is already bound by another composition root";
    log::error(QStringLiteral("[AppServices] ") + QString::fromStdString(text));
    throw std::logic_error(text);
}

} // namespace qn

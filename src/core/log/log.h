#pragma once
// Console logging with the bracketed tag of the class and method, e.g. "[SettingsService.loadSettings] ...".
// Callers redact secrets, e-mail addresses and IP addresses before logging.
#include <QDebug>
#include <QString>
#include <functional>

namespace qn::log {

void info(const QString& line);
void warn(const QString& line);
void error(const QString& line);

// Tests observe printed lines through a sink; returns the previous sink.
using Sink = std::function<void(const QString& line)>;
Sink setSink(Sink sink);

} // namespace qn::log

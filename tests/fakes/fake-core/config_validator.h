#pragma once
// Checks a configuration document the way the proxy core's decode and create phases do, driven by
// the option tables embedded at build time.
#include "json_doc.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fakecore {

struct Failure {
    enum class Phase { Decode, Create, Start } phase = Phase::Decode;
    std::string message;                 // without the "decode config at" / "create service" prefix
    std::vector<std::string> errorLines; // ERROR lines printed before the FATAL one (deprecations)
    bool deprecation = false;            // FATAL text is printed as is, without a phase prefix
    bool panic = false;                  // the core dies with a Go panic (message is the panic value), exit 2
};

struct ValidationResult {
    std::optional<Failure> failure;
    std::vector<std::string> warnings;   // WARN lines of notices that do not stop the core
    nlohmann::ordered_json config;       // the decoded document (valid when there is no failure)
};

// env looks up an environment variable (ENABLE_DEPRECATED_*); workDir resolves relative paths.
ValidationResult validateConfig(const JValue& doc, const std::string& workDir,
                                const std::function<std::string(const std::string&)>& env);

// Start-phase cross-reference checks of `run` that need no sockets; first failure message or empty.
std::string startPhaseCheck(const nlohmann::ordered_json& config);

// A rule-set body in the binary format: empty when the core loads it, else its error text.
std::string checkBinaryRuleSet(const QByteArray& bytes);

// Go duration text to milliseconds; nullopt when it does not parse.
std::optional<double> parseDurationMs(const std::string& text);

} // namespace fakecore

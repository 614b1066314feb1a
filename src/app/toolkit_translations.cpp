/*
 * Keeps up to two translators installed on the application: a lasting one that answers from the
 * catalogue, and one holding Qt's own file that is replaced on each language change. Qt asks the
 * translator installed last first, so Qt's file takes precedence and the catalogue fills the gaps.
 */
#include "app/toolkit_translations.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/log/log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

namespace qn {

namespace {

// Searched after Qt's own translations: the catalogue's words for what the file dialog shows.
class CatalogueToolkitTranslator final : public QTranslator {
public:
    // A null string means "not translated here" and lets Qt go on to the source text. The
    // catalogue is read on each call, so this translator needs no reinstalling when the language
    // changes.
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!context || !sourceText) return {};
        const AppLocalizations& l = appLocalizationsQml()->catalogue();
        if (l.localeName().startsWith(QLatin1String("en"))) return {};
        const auto is = [sourceText](const char* a) { return std::strcmp(sourceText, a) == 0; };
        if (std::strcmp(context, "FileDialog") == 0) {
            if (is("File name")) return l.fileDialogFileName();
            if (is("Filter")) return l.fileDialogFilter();
        } else if (std::strcmp(context, "QPlatformTheme") == 0) {
            // The comparison is exact, so the label with its mnemonic mark needs its own match.
            if (is("Open") || is("&Open")) return l.fileDialogOpen();
            if (is("Save") || is("&Save")) return l.save();
            if (is("Cancel") || is("&Cancel")) return l.cancel();
        }
        return {};
    }
    // No file is loaded into this translator, so the base class would call it empty, and
    // installTranslator() announces no language change for an empty one.
    bool isEmpty() const override { return false; }
};

struct Installed {
    QTranslator* catalogue = nullptr;
    QTranslator* qt = nullptr;
    QString file;
};

Installed& installed() {
    static Installed state;
    return state;
}

} // namespace

void useToolkitTranslations(const QString& catalogueLocale) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    Installed& state = installed();
    if (!state.catalogue) {
        state.catalogue = new CatalogueToolkitTranslator();
        state.catalogue->setParent(app);
        QCoreApplication::installTranslator(state.catalogue);
    }
    // Done before the check for English, so that switching to English also drops the previous
    // language's file.
    if (state.qt) {
        QCoreApplication::removeTranslator(state.qt);
        delete state.qt;
        state.qt = nullptr;
        state.file.clear();
    }
    if (catalogueLocale.isEmpty() || catalogueLocale.startsWith(QLatin1String("en"))) return;
    auto translator = std::make_unique<QTranslator>();
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Loading by QLocale also tries less specific names, so "de_AT" can be served by a file for
    // "de". On failure the state stays cleared and the catalogue's words remain.
    if (!translator->load(QLocale(catalogueLocale), QStringLiteral("qt"), QStringLiteral("_"), directory)) {
        log::info(QStringLiteral("[ToolkitTranslations] No toolkit translations for ") + catalogueLocale + QStringLiteral(" in ") + directory);
        return;
    }
    state.file = translator->filePath();
    // Ownership passes from the unique_ptr to the application, until the next call deletes the
    // translator.
    state.qt = translator.release();
    state.qt->setParent(app);
    QCoreApplication::installTranslator(state.qt);
}

QString toolkitTranslationFile() { return installed().file; }

} // namespace qn

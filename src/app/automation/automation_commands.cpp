/*
 * Drives and inspects the running QML interface by JSON requests, each answered with an envelope
 * that holds a result or an error. run() sends most commands through dispatch() and answers before
 * it returns; a wait is answered from its own polling, which clock timers carry on. Commands that
 * act on an object resolve it with target(), by singleton name or by an objectName that
 * findByName() looks up in the window's object and item trees. Input goes in as window events,
 * property writes or method calls, and values come out through toJson(). Waits still pending are
 * kept in a list so that the destructor can cancel their timers.
 */
#include "app/automation/automation_commands.h"

#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "app_localizations.h"
#include "app/view_dialogs.h"
#include "services/ui/snackbar_service.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <algorithm>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include <optional>

namespace qn::automation {

struct Commands::Outcome {
    QJsonValue result;
    QString error;  // set: the command failed

    static Outcome ok(QJsonValue value = QJsonValue()) { return {std::move(value), {}}; }
    // An empty error stands for success, so an empty message is replaced; otherwise this failure
    // would be answered as ok.
    static Outcome fail(const QString& message) { return {QJsonValue(), message.isEmpty() ? QStringLiteral("failed") : message}; }
    QJsonObject envelope() const {
        if (!error.isEmpty()) return {{"ok", false}, {"error", error}};
        // The key is present even without a value: quit answers with a null result.
        return {{"ok", true}, {"result", result}};
    }
};

namespace {

constexpr const char* kModuleUri = "QuorbixNet";
// Bounds the distinct objects one walk of the tree visits, so that a search ends even in a huge
// scene.
constexpr int kMaxVisitedObjects = 200000;

QJsonValue enumToJson(const QMetaType& type, qint64 value) {
    if (const QMetaObject* mo = type.metaObject()) {
        QByteArray name = type.name();
        // The enumerator is registered under its bare name: "qn::Foo::Kind" becomes "Kind", and a
        // name without a colon stays whole, since -1 + 1 is 0.
        name = name.mid(name.lastIndexOf(':') + 1);
        const int index = mo->indexOfEnumerator(name.constData());
        if (index >= 0) {
            const QMetaEnum e = mo->enumerator(index);
            // Flags give their keys joined by "|". A value without a key falls through to the
            // plain number.
            const QByteArray key = e.isFlag() ? e.valueToKeys(int(value)) : QByteArray(e.valueToKey(int(value)));
            if (!key.isEmpty()) return QString::fromLatin1(key);
        }
    }
    return double(value);
}

// Values as a test reads them: enums by key name, objects by objectName.
QJsonValue toJson(const QVariant& v) {
    if (!v.isValid()) return QJsonValue();
    const QMetaType type = v.metaType();
    // Enums and object pointers are handled before the generic conversion, which would not give
    // their names. Lists and maps recurse, so the same holds for values nested in them.
    if (type.flags() & QMetaType::IsEnumeration) return enumToJson(type, v.toLongLong());
    if (type.flags() & QMetaType::PointerToQObject) {
        QObject* o = v.value<QObject*>();
        // A null pointer gives null, an object without a name an empty string.
        return o ? QJsonValue(o->objectName()) : QJsonValue();
    }
    if (type.id() == QMetaType::QVariantList || type.id() == QMetaType::QStringList) {
        QJsonArray array;
        for (const QVariant& item : v.toList()) array.append(toJson(item));
        return array;
    }
    if (type.id() == QMetaType::QVariantMap) {
        QJsonObject object;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), toJson(it.value()));
        return object;
    }
    const QJsonValue plain = QJsonValue::fromVariant(v);
    // A value for which JSON has no form turns into null; where it can be written as text, the
    // text is given instead.
    if (plain.isNull() && v.canConvert<QString>()) return v.toString();
    return plain;
}

// Objects a road reads or drives that are not QML singletons: the navigator and the window's
// dialogs and overlay (each the view context's), and a screen's controller (created by its page) by
// the controller's type name.
QObject* serviceNamed(const QString& name) {
    ViewContext& views = ViewContext::instance();
    if (name == QLatin1String("Navigator")) return views.navigator();
    if (name == QLatin1String("Dialogs")) return views.dialogsObject();
    if (name == QLatin1String("UpdateDialog")) return views.updateDialogObject();
    if (name == QLatin1String("LoadingOverlay")) return views.loadingOverlayObject();
    if (name == QLatin1String("RootView")) return views.rootViewObject();
    // Null is no failure yet: target() goes on to the singletons registered in the QML module.
    return nullptr;
}

QString controllerObjectName(const QString& name) {
    if (name == QLatin1String("HomeController")) return QStringLiteral("homeController");
    if (name == QLatin1String("LoginController") || name == QLatin1String("LoginScreenController")) return QStringLiteral("loginController");
    if (name == QLatin1String("PasswordResetController")) return QStringLiteral("passwordResetController");
    // Empty means that the name is no controller, and target() then tries the other kinds.
    return {};
}

bool sameValue(const QJsonValue& a, const QJsonValue& b) {
    // Numbers are compared by value, so 3 equals 3.0. No conversion is made between types: the
    // string "3" does not equal the number 3.
    if (a.isDouble() && b.isDouble()) return a.toDouble() == b.toDouble();
    return a == b;
}

QString describeTarget(const QJsonObject& request) {
    if (request.contains("singleton")) return request.value("singleton").toString();
    return '"' + request.value("name").toString() + '"';
}

std::optional<QJsonValue> readProperty(QObject* object, const QString& property, QString* error) {
    const QByteArray name = property.toUtf8();
    const QMetaObject* mo = object->metaObject();
    // property() answers an unknown name with an invalid value, which would read as null. Checking
    // first, dynamic properties included, turns a misspelt name into an error.
    if (mo->indexOfProperty(name.constData()) < 0 && !object->dynamicPropertyNames().contains(name)) {
        *error = QStringLiteral("%1 has no property \"%2\"").arg(QString::fromLatin1(mo->className()), property);
        return std::nullopt;
    }
    return toJson(object->property(name.constData()));
}

QQuickItem* usableItem(QObject* object, QString* error) {
    // The first check that fails gives the reason. In Qt Quick visible and enabled take the
    // parents into account, so an item on a hidden page or in a disabled form is refused too.
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) *error = QStringLiteral("not an item of the scene");
    else if (!item->window()) *error = QStringLiteral("the item is in no window");
    else if (!item->isVisible()) *error = QStringLiteral("the item is not visible");
    else if (!item->isEnabled()) *error = QStringLiteral("the item is disabled");
    else return item;
    return nullptr;
}

void sendKey(QQuickWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    // sendEvent() returns only when the event has been handled, so the press is complete before
    // the release begins and both events may live on the stack.
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(window, &release);
}

Qt::Key keyForCharacter(char32_t c) {
    // Qt has one key code for both cases of a letter; the event's text carries the case. A
    // character outside these ranges goes out as an unknown key, still with its text.
    if (c >= 'a' && c <= 'z') return Qt::Key(Qt::Key_A + int(c - 'a'));
    if (c >= 'A' && c <= 'Z') return Qt::Key(Qt::Key_A + int(c - 'A'));
    if (c >= '0' && c <= '9') return Qt::Key(Qt::Key_0 + int(c - '0'));
    if (c == ' ') return Qt::Key_Space;
    return Qt::Key_unknown;
}

} // namespace

Commands::Commands(QQmlApplicationEngine& engine, Clock& clock, QObject* parent)
    : QObject(parent), _engine(engine), _clock(clock) {
    // The first window the engine creates becomes the main one, and later ones are ignored. To see
    // it created, and with it the first frame, this object must exist before the engine loads the
    // scene.
    connect(&engine, &QQmlApplicationEngine::objectCreated, this, [this](QObject* object, const QUrl&) {
        auto* w = qobject_cast<QQuickWindow*>(object);
        if (!w || _window) return;
        _window = w;
        // The signal may come from the render thread; with this object as context the flag is set
        // in this object's own thread.
        connect(w, &QQuickWindow::frameSwapped, this, [this] { _firstFrame = true; });
    });
}

QQuickWindow* Commands::window() const {
    if (_window) return _window;
    // Serves a window that was loaded before the constructor connected its handler.
    for (QObject* root : _engine.rootObjects()) {
        if (auto* w = qobject_cast<QQuickWindow*>(root)) return w;
    }
    return nullptr;
}

// Breadth first over the object tree and the visual tree (popups and loaded pages are reached
// through either); the first visible match wins, else the first match.
QObject* Commands::findByName(const QString& name) const {
    QQuickWindow* w = window();
    if (!w || name.isEmpty()) return nullptr;
    QList<QObject*> queue{w};
    // Starts one level above the content item when it has a parent, so that its siblings are
    // searched too.
    if (QQuickItem* content = w->contentItem()) queue.append(content->parentItem() ? content->parentItem() : content);
    QSet<QObject*> seen;
    QObject* hidden = nullptr;
    // The list is the queue and grows during the walk, hence the index: an append may move the
    // storage and would invalidate iterators.
    for (qsizetype i = 0; i < queue.size() && seen.size() < kMaxVisitedObjects; ++i) {
        QObject* o = queue[i];
        // An item is often both an object child and a visual child, and so is queued twice.
        if (seen.contains(o)) continue;
        seen.insert(o);
        if (o->objectName() == name) {
            auto* item = qobject_cast<QQuickItem*>(o);
            // An object that is no item has no visibility and matches at once. A hidden item is
            // only remembered, because a visible one of the same name may come later, for instance
            // on the page above it.
            if (!item || item->isVisible()) return o;
            if (!hidden) hidden = o;
        }
        for (QObject* child : o->children()) queue.append(child);
        if (auto* item = qobject_cast<QQuickItem*>(o)) {
            for (QQuickItem* child : item->childItems()) queue.append(child);
        }
    }
    return hidden;
}

QObject* Commands::target(const QJsonObject& request, QString* error) const {
    if (request.contains("singleton")) {
        const QString name = request.value("singleton").toString();
        // Names are tried in a fixed order: controllers, the view context's objects, then the QML
        // module. A request with "singleton" never falls back to its "name".
        if (const QString controller = controllerObjectName(name); !controller.isEmpty()) {
            QObject* object = findByName(controller);
            // A controller lives with its page, so a missing one is an ordinary state that wait
            // can sit out.
            if (!object) *error = QStringLiteral("no %1: its page is not shown").arg(name);
            return object;
        }
        const QByteArray type = name.toUtf8();
        QObject* object = serviceNamed(name);
        if (!object) {
            // The id is negative when the module has no such type, and the engine is not asked
            // then.
            const int id = qmlTypeId(kModuleUri, 1, 0, type.constData());
            if (id >= 0) object = _engine.singletonInstance<QObject*>(id);
        }
        if (!object) *error = QStringLiteral("no singleton %1 in %2").arg(name, kModuleUri);
        return object;
    }
    if (!request.value("name").isString()) {
        *error = QStringLiteral("the request names no target (\"name\" or \"singleton\")");
        return nullptr;
    }
    QObject* object = findByName(request.value("name").toString());
    if (!object) *error = QStringLiteral("no object named %1").arg(describeTarget(request));
    return object;
}

void Commands::run(const QJsonObject& request, QObject* context, const Done& done) {
    const QString command = request.value("cmd").toString();
    // Handled apart because its answer may come after this call returns; it needs the context to
    // notice that the asker has gone.
    if (command == QLatin1String("wait")) {
        wait(request, context, done);
        return;
    }
    Outcome outcome;
    // An exception from a command becomes a failed answer, so that the asker is not left without
    // one.
    try {
        outcome = dispatch(command, request);
    } catch (const std::exception& e) {
        outcome = Outcome::fail(QStringLiteral("%1 threw: %2").arg(command, QString::fromUtf8(e.what())));
    } catch (...) {
        outcome = Outcome::fail(command + QStringLiteral(" threw"));
    }
    done(outcome.envelope());
    if (command == QLatin1String("quit") && outcome.error.isEmpty()) {
        // After the answer has been written.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    }
}

Commands::Outcome Commands::dispatch(const QString& command, const QJsonObject& request) {
    if (command == QLatin1String("find")) return find(request);
    if (command == QLatin1String("get")) return get(request);
    if (command == QLatin1String("setText")) return setText(request);
    if (command == QLatin1String("click")) return click(request);
    if (command == QLatin1String("keys")) return keys(request);
    if (command == QLatin1String("grab")) return grab();
    if (command == QLatin1String("shown")) return shown();
    if (command == QLatin1String("texts")) return texts();
    if (command == QLatin1String("invoke")) return invoke(request);
    // Only the acknowledgement: run() ends the application after passing the answer on.
    if (command == QLatin1String("quit")) return Outcome::ok();
    return Outcome::fail(QStringLiteral("unknown command \"%1\"").arg(command));
}

Commands::Outcome Commands::find(const QJsonObject& request) const {
    QObject* object = findByName(request.value("name").toString());
    // A missing object is a successful answer, so a road can check for absence. A match that is
    // hidden is still found, with "visible" false.
    if (!object) return Outcome::ok(QJsonObject{{"found", false}});
    QJsonObject out{{"found", true}, {"type", QString::fromLatin1(object->metaObject()->className())}};
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        // The position is in scene coordinates, the same that click reports. An object that is no
        // item is answered with its type alone.
        const QPointF topLeft = item->mapToScene(QPointF(0, 0));
        out.insert("visible", item->isVisible());
        out.insert("enabled", item->isEnabled());
        out.insert("x", topLeft.x());
        out.insert("y", topLeft.y());
        out.insert("width", item->width());
        out.insert("height", item->height());
    }
    return Outcome::ok(out);
}

Commands::Outcome Commands::get(const QJsonObject& request) const {
    QString error;
    QObject* object = target(request, &error);
    // Either step may fail, and the one that does has put its reason into error.
    if (!object) return Outcome::fail(error);
    auto value = readProperty(object, request.value("property").toString(), &error);
    if (!value) return Outcome::fail(error);
    return Outcome::ok(*value);
}

Commands::Outcome Commands::setText(const QJsonObject& request) {
    QString error;
    QQuickItem* item = usableItem(target(request, &error), &error);
    if (!item) return Outcome::fail(error);
    const QMetaObject* mo = item->metaObject();
    const int index = mo->indexOfProperty("text");
    if (index < 0 || !mo->property(index).isWritable()) return Outcome::fail(QStringLiteral("the item has no writable text"));
    // Checked because toString() gives an empty string for any other type, which would silently
    // clear the field.
    if (!request.value("text").isString()) return Outcome::fail(QStringLiteral("\"text\" must be a string"));
    // Written straight to the property, with no key events: code that reacts to typing rather than
    // to the text itself does not run. The keys command goes that way.
    mo->property(index).write(item, request.value("text").toString());
    // Read back after the write, since the item may have changed or shortened what it was given.
    return Outcome::ok(toJson(item->property("text")));
}

namespace {
// A person taps what is drawn: layouts still waiting for the next frame (a dialog that just opened,
// whose buttons all sit at the top until then) are settled first, outermost first.
void settleLayout(QQuickItem* item) {
    QList<QQuickItem*> chain;
    // Prepending puts the root first. A parent's layout places its children, so polishing the item
    // before its parents would settle it against old geometry.
    for (QQuickItem* a = item; a; a = a->parentItem()) chain.prepend(a);
    for (QQuickItem* a : chain) a->ensurePolished();
}

// As a person scrolls before tapping: each enclosing flickable (a scrolling page) moves so that the
// item's centre is inside it.
void scrollIntoView(QQuickItem* item) {
    for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
        // Recognises a Flickable by two of its properties, which takes in the types derived from
        // it, such as ListView.
        if (a->metaObject()->indexOfProperty("contentY") < 0 || a->metaObject()->indexOfProperty("flickableDirection") < 0) continue;
        // Measured anew at each level, because moving an inner flickable shifts the item inside
        // the outer ones. Only the vertical direction is handled.
        const qreal centre = item->mapToItem(a, QPointF(item->width() / 2, item->height() / 2)).y();
        if (centre >= 0 && centre <= a->height()) continue;
        const qreal contentHeight = a->property("contentHeight").toReal();
        // Aims to bring the centre to the middle of the view. With a view 600 high, content 2000
        // high, contentY 0 and the centre at 900, top is 600 and the centre lands at 300.
        const qreal top = a->property("contentY").toReal() + centre - a->height() / 2;
        // Keeps within the scroll range: in the same view a centre at 1900 asks for 1600, gets
        // 1400 and lands at 500. The inner maximum keeps the upper bound from going below 0 when
        // the content is shorter than the view.
        a->setProperty("contentY", std::clamp(top, qreal(0), std::max(qreal(0), contentHeight - a->height())));
    }
}
} // namespace

// A press and a release at the item's centre, delivered to the window as the platform would: the
// scene decides who receives them (a dialog on top takes the click).
Commands::Outcome Commands::click(const QJsonObject& request) {
    QString error;
    QQuickItem* item = usableItem(target(request, &error), &error);
    if (!item) return Outcome::fail(error);
    QQuickWindow* w = item->window();
    // The layout is settled first because scrolling reads sizes and positions, and the click point
    // is computed only after both have moved the item.
    settleLayout(item);
    scrollIntoView(item);
    const QPointF scenePos = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // Still possible after scrolling, for example when the item lies off to the side; a click
    // there is refused instead of sent.
    if (!QRectF(0, 0, w->width(), w->height()).contains(scenePos)) return Outcome::fail(QStringLiteral("the item's centre is outside the window"));
    const QPointF globalPos = w->mapToGlobal(scenePos);
    QMouseEvent press(QEvent::MouseButtonPress, scenePos, scenePos, globalPos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // The buttons argument is the state after the event: the left button is held after the press,
    // none after the release.
    QMouseEvent release(QEvent::MouseButtonRelease, scenePos, scenePos, globalPos, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    // Tells where the click went, not that the item received it.
    return Outcome::ok(QJsonObject{{"x", scenePos.x()}, {"y", scenePos.y()}});
}

// Named keys ("Tab", "Ctrl+A", "Return") and typed text, to whichever item has the focus.
Commands::Outcome Commands::keys(const QJsonObject& request) {
    QQuickWindow* w = window();
    if (!w) return Outcome::fail(QStringLiteral("no window"));
    const QJsonArray names = request.value("keys").toArray();
    // Counted in code points, so a character beyond the basic plane is one key and not two
    // surrogate halves.
    const QList<uint> text = request.value("text").toString().toUcs4();
    if (names.size() + text.size() > kMaxKeys) return Outcome::fail(QStringLiteral("more than %1 keys").arg(kMaxKeys));
    QList<QKeyCombination> combinations;
    // All the names are parsed before the first key is sent, so an unknown one leaves nothing half
    // typed.
    for (const QJsonValue& name : names) {
        const QKeySequence sequence = QKeySequence::fromString(name.toString(), QKeySequence::PortableText);
        // Exactly one combination per entry: "Ctrl+K, Ctrl+C" holds two and an empty string none,
        // and both are refused.
        if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) {
            return Outcome::fail(QStringLiteral("unknown key \"%1\"").arg(name.toString()));
        }
        combinations.append(sequence[0]);
    }
    for (const QKeyCombination& combination : combinations) {
        const Qt::Key key = combination.key();
        // A plain character key also carries its text, so "A" types "a". With Ctrl, Alt or Meta
        // the text stays empty and the key acts as a shortcut.
        const bool printable = key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde &&
                               !(combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        sendKey(w, key, combination.keyboardModifiers(), printable ? QString(QChar(char16_t(key))).toLower() : QString());
    }
    // The text follows the named keys, wherever the request puts them: "Ctrl+A" with the text
    // "abc" selects a field's content and then types over it, and "sent" is 4.
    for (uint c : text) {
        const char32_t code = char32_t(c);
        sendKey(w, keyForCharacter(code), Qt::NoModifier, QString::fromUcs4(&code, 1));
    }
    return Outcome::ok(QJsonObject{{"sent", int(combinations.size() + text.size())}});
}

Commands::Outcome Commands::grab() const {
    QQuickWindow* w = window();
    if (!w) return Outcome::fail(QStringLiteral("no window"));
    const QImage image = w->grabWindow();
    if (image.isNull()) return Outcome::fail(QStringLiteral("the window could not be grabbed"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return Outcome::fail(QStringLiteral("PNG encoding failed"));
    // The limit is on the PNG itself; base64 makes the answer about a third longer.
    if (png.size() > kMaxGrabBytes) return Outcome::fail(QStringLiteral("the grab is over 16 MiB"));
    // Width and height are the image's pixels, which on a scaled display are more than the
    // window's own units used by find and click.
    return Outcome::ok(QJsonObject{{"width", image.width()}, {"height", image.height()},
                                   {"png", QString::fromLatin1(png.toBase64())}});
}

// What a user sees: the page (with the depth of the page stack), the open dialog, the message line.
Commands::Outcome Commands::shown() const {
    QJsonArray dialogs;
    ViewContext& views = ViewContext::instance();
    const ViewDialogService* d = &views.dialogs();
    // Dialogs of the shared service carry their id and live texts; the ones further down are
    // objects of their own, so several entries can stand side by side.
    if (d->isOpen()) {
        QJsonArray actions;
        for (const QVariant& action : d->actions()) actions.append(action.value<PremiumDialogAction>().label);
        dialogs.append(QJsonObject{{"id", d->dialogId()}, {"kind", toJson(QVariant::fromValue(d->kind()))},
                                   {"title", d->title()}, {"message", d->message()}, {"actions", actions}});
    }
    // The screens' own dialogs, each with its title and buttons as shown.
    const AppLocalizations& texts = appLocalizationsQml()->catalogue();
    // The kind is a fixed word to match on, while the title and the buttons come from the
    // catalogue and follow its language.
    if (views.crashRecoveryDialog().isOpen()) {
        const CrashRecoveryDialog& c = views.crashRecoveryDialog();
        dialogs.append(QJsonObject{{"kind", "crashRecovery"},
                                   {"title", texts.crashRecoveryTitle()},
                                   {"message", c.inferred() ? texts.crashRecoveryInferredMessage() : texts.crashRecoveryRestoreMessage()},
                                   {"actions", QJsonArray{texts.crashRecoveryKeepOff(), texts.crashRecoveryTurnBackOn()}}});
    }
    if (views.diagnosticsDialog().isOpen())
        dialogs.append(QJsonObject{{"kind", "diagnostics"}, {"title", texts.diagnostics()}});
    if (views.referralDialog().isOpen())
        dialogs.append(QJsonObject{{"kind", "referral"}, {"title", texts.referralDialogTitle()}});
    if (views.updateDialog().isOpen())
        dialogs.append(QJsonObject{{"kind", "update"}, {"title", texts.updateAvailable()}});
    if (const LaunchAnnouncementDialog* a = views.launchAnnouncement(); a->isOpen())
        dialogs.append(QJsonObject{{"kind", "launchAnnouncement"}, {"title", a->title()}});
    QJsonArray messages;
    const SnackbarService& snackbar = SnackbarService::instance();
    if (snackbar.visible()) messages.append(QJsonObject{{"kind", toJson(QVariant::fromValue(snackbar.variant()))}, {"text", snackbar.text()}});
    const Navigator& navigator = *views.navigator();
    // firstFrame stays false until the main window has presented a frame, so a road can tell a
    // started process from a drawn window.
    return Outcome::ok(QJsonObject{{"firstFrame", _firstFrame},
                                   {"page", toJson(QVariant::fromValue(navigator.current()))},
                                   {"depth", navigator.depth()},
                                   {"dialogs", dialogs},
                                   {"messages", messages}});
}

namespace {
// Seen by a person: visible, not fully transparent, with some size.
bool seen(const QQuickItem* item) {
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) return false;
    // Opacity multiplies down the tree, so one fully transparent ancestor hides the item.
    // Visibility needs no such walk, as it already includes the parents.
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (i->opacity() <= 0) return false;
    return true;
}
} // namespace

// Every text the window shows at this moment (also in popups and dialogs), each with the item and
// property it is read from: a road reads the whole screen as a person does.
Commands::Outcome Commands::texts() const {
    QQuickWindow* w = window();
    if (!w) return Outcome::fail(QStringLiteral("no window"));
    QJsonArray out;
    if (!w->title().isEmpty()) out.append(QJsonObject{{"item", "window"}, {"property", "title"}, {"text", w->title()}});
    QQuickItem* root = w->contentItem();
    // The same starting point as in findByName(), so that both commands walk the same items.
    if (root && root->parentItem()) root = root->parentItem();
    QList<QQuickItem*> queue{root};
    QSet<QQuickItem*> visited;
    static const char* const kTextProperties[] = {"text", "placeholderText", "title", "label", "subtitle", "caption"};
    for (qsizetype i = 0; i < queue.size() && visited.size() < kMaxVisitedObjects; ++i) {
        QQuickItem* item = queue[i];
        // Also skips a null root, in which case the list of items stays empty.
        if (!item || visited.contains(item)) continue;
        visited.insert(item);
        // An unseen item ends its branch: its children are never queued.
        if (!seen(item)) continue;
        const QMetaObject* mo = item->metaObject();
        // An item can give several entries, such as a title and a subtitle. A control and the
        // label inside it may both report the same words; repeats are kept.
        for (const char* name : kTextProperties) {
            const int index = mo->indexOfProperty(name);
            if (index < 0) continue;
            const QMetaProperty property = mo->property(index);
            // A property may share one of these names and hold something other than a string; it
            // is passed over.
            if (property.metaType().id() != QMetaType::QString) continue;
            const QString text = property.read(item).toString();
            if (text.trimmed().isEmpty()) continue;
            // Scene coordinates again, so an entry's box can be compared with what find and click
            // report.
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            out.append(QJsonObject{{"item", item->objectName()},
                                   {"type", QString::fromLatin1(mo->className())},
                                   {"property", QString::fromLatin1(name)},
                                   {"text", text},
                                   {"x", box.x()}, {"y", box.y()}, {"width", box.width()}, {"height", box.height()}});
        }
        for (QQuickItem* child : item->childItems()) queue.append(child);
    }
    return Outcome::ok(out);
}

// A public Q_INVOKABLE or slot, chosen by name and argument count; arguments are converted to
// the parameter types, the return value comes back as JSON.
Commands::Outcome Commands::invoke(const QJsonObject& request) {
    QString error;
    QObject* object = target(request, &error);
    if (!object) return Outcome::fail(error);
    const QByteArray name = request.value("method").toString().toUtf8();
    const QJsonArray args = request.value("args").toArray();
    // Ten is the most that QMetaMethod::invoke() takes, and the array of arguments below has that
    // size.
    if (args.size() > 10) return Outcome::fail(QStringLiteral("at most 10 arguments"));
    const QMetaObject* mo = object->metaObject();
    // QObject's own slots (deleteLater) are not the service's to offer.
    for (int i = QObject::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        // Moc lists a method with default arguments once for each argument count, so trailing
        // defaults may be left out of the request.
        if (m.name() != name || m.parameterCount() != args.size() || m.access() != QMetaMethod::Public) continue;
        if (m.methodType() != QMetaMethod::Method && m.methodType() != QMetaMethod::Slot) continue;
        QVariantList values;
        bool converted = true;
        for (int p = 0; p < m.parameterCount() && converted; ++p) {
            QVariant v = args[p].toVariant();
            // Converts a copy in place. If one argument does not fit, the next overload is tried;
            // the first whose arguments all convert is called, base class methods coming before
            // derived ones.
            converted = v.convert(m.parameterMetaType(p));
            values.append(v);
        }
        if (!converted) continue;
        // These hold only a type name and a pointer into values, so that list must outlive the
        // call and not change before it. Unused places stay empty and are ignored.
        QGenericArgument a[10];
        for (int p = 0; p < values.size(); ++p) a[p] = QGenericArgument(values[p].metaType().name(), values[p].constData());
        QVariant returned;
        QGenericReturnArgument ret;
        if (m.returnMetaType().id() != QMetaType::Void) {
            // Creates a default value of the return type, and the call writes its result into that
            // storage. For a void method the variant stays invalid and is answered as null.
            returned = QVariant(m.returnMetaType());
            ret = QGenericReturnArgument(m.returnMetaType().name(), returned.data());
        }
        // A direct connection runs the method in this thread before invoke() returns, which is
        // what makes the returned value available.
        if (!m.invoke(object, Qt::DirectConnection, ret, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9])) {
            return Outcome::fail(QStringLiteral("invoking %1 failed").arg(QString::fromUtf8(m.methodSignature())));
        }
        return Outcome::ok(toJson(returned));
    }
    // Reached for a wrong name, a wrong count and arguments that do not convert alike.
    return Outcome::fail(QStringLiteral("%1 has no invokable %2 taking %3 such arguments")
                             .arg(QString::fromLatin1(mo->className()), QString::fromUtf8(name))
                             .arg(args.size()));
}

// What one wait keeps between polls, shared by the list of waits and the timer's callback. The
// request is a copy, since the caller's is only borrowed for the first call; the guarded pointer
// turns null when the context is destroyed.
struct Commands::Wait {
    QJsonObject request;
    Done done;
    QPointer<QObject> context;
    qint64 startMs = 0;
    qint64 limitMs = 0;
    Clock::TimerId timer = 0;
};

Commands::~Commands() {
    // The callbacks hold this object's address, so none may fire after it is gone.
    for (const auto& w : _waits) clock().cancelTimer(w->timer);
}

// Polls until the property equals the value or the limit passes; the target may appear meanwhile.
void Commands::wait(const QJsonObject& request, QObject* context, const Done& done) {
    // Tests for the key and not for its value, because waiting for null is a valid request.
    if (!request.contains("equals")) {
        done(Outcome::fail(QStringLiteral("wait needs \"equals\"")).envelope());
        return;
    }
    auto w = std::make_shared<Wait>();
    w->request = request;
    w->done = done;
    w->context = context;
    w->startMs = clock().monotonicMs();
    // A missing limit takes the default and a negative one becomes 0, which still allows the one
    // check made at once.
    w->limitMs = qBound<qint64>(0, request.value("timeoutMs").toInteger(kDefaultWaitMs), kMaxWaitMs);
    _waits.push_back(w);
    // The first check runs before wait() returns, so a condition already met is answered without
    // any delay.
    poll(w);
}

void Commands::poll(const std::shared_ptr<Wait>& w) {
    if (!w->context) {  // the connection went: nobody to answer
        _waits.remove(w);
        return;
    }
    QString error;
    std::optional<QJsonValue> value;
    // A missing target or property is no failure yet; its message is kept for the timeout.
    if (QObject* object = target(w->request, &error)) value = readProperty(object, w->request.value("property").toString(), &error);
    const qint64 waited = clock().monotonicMs() - w->startMs;
    Outcome outcome;
    // The value is compared before the time is, so a match found by the last poll counts even when
    // the limit has passed.
    if (value && sameValue(*value, w->request.value("equals"))) {
        outcome = Outcome::ok(QJsonObject{{"value", *value}, {"waitedMs", double(waited)}});
    } else if (waited >= w->limitMs) {
        // A JSON document holds an array or an object, not a bare value, so the last value is
        // wrapped and true reads as [true].
        const QString last = value ? QString::fromUtf8(QJsonDocument(QJsonArray{*value}).toJson(QJsonDocument::Compact)) : error;
        outcome = Outcome::fail(QStringLiteral("timed out after %1 ms waiting for %2.%3; last: %4")
                                    .arg(w->limitMs)
                                    .arg(describeTarget(w->request), w->request.value("property").toString(), last));
    } else {
        // The callback's copy of the pointer keeps the wait alive until the next poll.
        w->timer = clock().startTimer(kPollMs, [this, w] { poll(w); });
        return;
    }
    // Off the list before the answer is given, so it no longer counts as pending while done()
    // runs; w still keeps it alive.
    _waits.remove(w);
    w->done(outcome.envelope());
}

} // namespace qn::automation

#pragma once
// Where a tapped notification lands (a desktop notification or an entry of the in-app feed): its
// feed entries are marked read and the matching account page opens, with the tapped ticket or
// invoice marked on the list. The list already on screen marks it in place.
#include "app/navigator.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class AppStateService;
class NotificationPollService;
struct NotificationTapEvent;
struct PageArguments;

class NotificationTapRouter {
public:
    NotificationTapRouter(Navigator& navigator, std::shared_ptr<PageArguments> arguments);

    // Taps of `poll` go to route() from now on; `appState` tells whether an account is signed in.
    void attach(NotificationPollService& poll, AppStateService* appState);
    void detach();

    void route(const NotificationTapEvent& event);

    // What an app-update tap opens: the update dialog.
    void setUpdateOpener(std::function<void()> open) { _openUpdate = std::move(open); }

    // The ticket or invoice a tap names: its id as an integer; none when grouped or not a number.
    static std::optional<qint64> targetOf(const NotificationTapEvent& event);

private:
    void open(Navigator::Route route);

    Navigator& _navigator;
    std::shared_ptr<PageArguments> _arguments;
    NotificationPollService* _poll = nullptr;
    AppStateService* _appState = nullptr;
    std::function<void()> _openUpdate;
};

} // namespace qn

#include "app/routes.h"

#include <array>
#include <stdexcept>

namespace qn {

namespace {
using Route = Navigator::Route;
constexpr RouteEntry kRoutes[]{
    {Route::Bootstrap, "qrc:/QuorbixNet/app/BootstrapScaffold.qml", "", false, false},
    {Route::Login, "qrc:/QuorbixNet/screens/login/LoginPage.qml", "login", false, false},
    {Route::Home, "qrc:/QuorbixNet/screens/home/HomePage.qml", "", true, true},
    // server list
    {Route::ServerList, "qrc:/QuorbixNet/screens/servers/ServerListPage.qml", "serverSelection", true, false},
    // account pages: support tickets, ticket thread, new ticket, invoices, invoice, announcements
    {Route::SupportTickets, "qrc:/QuorbixNet/screens/tickets/SupportTicketsPage.qml", "supportTicketsButton", true, false},
    {Route::TicketDetail, "qrc:/QuorbixNet/screens/tickets/TicketDetailPage.qml", "ticketDetailTitle", true, false},
    {Route::NewTicket, "qrc:/QuorbixNet/screens/tickets/NewTicketPage.qml", "createTicketPageTitle", true, false},
    {Route::Invoices, "qrc:/QuorbixNet/screens/invoices/InvoicesPage.qml", "invoicesTitle", true, false},
    {Route::InvoiceDetail, "qrc:/QuorbixNet/screens/invoices/InvoiceDetailPage.qml", "", true, false},
    {Route::Announcements, "qrc:/QuorbixNet/screens/announcements/AnnouncementsPage.qml", "announcements", true, false},
    // sign-in screens: renewal after a sign-in without a usable package, the password sheet
    {Route::Renewal, "qrc:/QuorbixNet/screens/renewal/NonAppleRenewalPage.qml", "iapRenewSubscription", false, false},
    {Route::PasswordReset, "qrc:/QuorbixNet/screens/password_reset/PasswordResetPage.qml", "forgotPassword", false, false},
    // Settings screen
    {Route::Settings, "qrc:/QuorbixNet/screens/settings/SettingsPage.qml", "settings", true, true},
    // subscriptions: the account's services with cancel and undo
    {Route::Subscriptions, "qrc:/QuorbixNet/screens/subscriptions/SubscriptionsPage.qml", "manageSubscriptions", true, false},
    // renewing a subscription: the renew page with its quote, payment and status; one subscription in full
    {Route::RenewSubscription, "qrc:/QuorbixNet/screens/renew/RenewSubscriptionPage.qml", "renewPageTitle", true, false},
    {Route::SubscriptionDetail, "qrc:/QuorbixNet/screens/subscriptions/SubscriptionDetailPage.qml", "subscriptionDetails", true, false},
    // App Store purchase page: closes at once where no store exists (this platform)
    {Route::AppleIap, "qrc:/QuorbixNet/screens/apple_iap/AppleIapPage.qml", "iapChoosePlan", true, false},
    // About and the open-source licences
    {Route::About, "qrc:/QuorbixNet/screens/about/AboutPage.qml", "about", false, false},
    {Route::Licences, "qrc:/QuorbixNet/screens/about/LicencesPage.qml", "openSourceLicenses", false, false},
    // notification centre
    {Route::NotificationCentre, "qrc:/QuorbixNet/screens/notifications/NotificationCentrePage.qml", "notifCenterTitle", true, false},
};
} // namespace

std::span<const RouteEntry> routeTable() { return kRoutes; }

const RouteEntry& routeEntry(Navigator::Route route) {
    for (const RouteEntry& entry : kRoutes)
        if (entry.route == route) return entry;
    throw std::logic_error("a route without a row in the route table");
}

} // namespace qn

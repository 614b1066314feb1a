#include "services/account/account_notices.h"

namespace qn {

namespace {
AccountNotices* g_notices = nullptr;
} // namespace

AccountNotices* AccountNotices::current() { return g_notices; }
void AccountNotices::setCurrent(AccountNotices* notices) { g_notices = notices; }

} // namespace qn

#pragma once

#include "Storage.h"

#include <QByteArray>

namespace vantix::server {

// The small self-contained HTML page behind "/account".
enum class AccountLinkState { none, valid, expired };

QByteArray accountPageHtml(AccountLinkState state, const std::optional<Account> &account);

} // namespace vantix::server

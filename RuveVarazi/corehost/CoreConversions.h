// Conversions between the core's records and the app model's values: folder
// roles and view keys, the sidebar snapshot with its folder trees, list rows
// and the safety verdict. Pure functions, called on the worker pool.
#pragma once

#include "ffi/row_records.h"
#include "ffi/view_records.h"

#include <QCollator>

#include <vector>

#include "Shared/MailModel.h"
#include "Shared/MessageValues.h"

namespace fm::ui {

ffi::FfiMailboxRole ffiRole(MailboxRole role);
MailboxRole roleFromCore(ffi::FfiMailboxRole role);
// The sibling rank of a role: inbox 0 … trash 7, other 9.
int roleRank(MailboxRole role);
ffi::FfiViewKey ffiViewKey(const ViewKey& key);

// Whether sibling `a` comes before `b`: role rank, then sort order (folders
// with one first), then path by `collator`.
bool mailboxPrecedes(const Mailbox& a, const Mailbox& b, const QCollator& collator);
// The collator of folder paths: the current locale, case-insensitive,
// digit runs by value.
QCollator folderPathCollator();

// The snapshot without saved views (they come from their own gate).
SidebarModel sidebarFromCore(const ffi::FfiSidebar& sidebar);
VipCount vipFromCore(const ffi::FfiVipCount& vip);

SpamBand spamBandFromCore(ffi::FfiSpamBand band);
SpamReasonKind spamKindFromCore(ffi::FfiSpamReasonKind kind);
MessageRow rowFromCore(const ffi::FfiRow& row);
RiskInfo riskFromCore(const ffi::FfiRisk& risk);

}  // namespace fm::ui

#include "Shared/MailModel.h"

#include <QHashFunctions>

namespace fm::ui {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::size_t hashOf(std::int64_t v) { return std::hash<std::int64_t>{}(v); }

const Mailbox* findIn(const std::vector<Mailbox>& list, std::int64_t id) {
    for (const auto& m : list) {
        if (m.id == id) return &m;
        if (const Mailbox* found = findIn(m.children, id)) return found;
    }
    return nullptr;
}

}  // namespace

std::optional<MailboxRole> roleFromName(const QString& name) {
    for (int i = 0; i < kMailboxRoleCount; ++i) {
        const auto role = static_cast<MailboxRole>(i);
        if (roleName(role) == name) return role;
    }
    return std::nullopt;
}

const Mailbox* SidebarModel::mailbox(std::int64_t id) const {
    for (const auto& [account, roots] : mailboxes) {
        if (const Mailbox* found = findIn(roots, id)) return found;
    }
    return nullptr;
}

}  // namespace fm::ui

using namespace fm::ui;

std::size_t std::hash<ViewKey>::operator()(const ViewKey& k) const noexcept {
    std::size_t seed = k.value.index();
    std::visit(
        [&seed](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ViewKey::Folder> || std::is_same_v<T, ViewKey::Saved>) {
                seed = mix(seed, hashOf(v.id));
            } else if constexpr (std::is_same_v<T, ViewKey::Role>) {
                seed = mix(seed, static_cast<std::size_t>(v.role));
            } else if constexpr (std::is_same_v<T, ViewKey::Vip>) {
                seed = mix(seed, qHash(v.address));
            }
        },
        k.value);
    return seed;
}

std::size_t std::hash<Account>::operator()(const Account& a) const noexcept {
    std::size_t seed = hashOf(a.id);
    seed = mix(seed, qHash(a.displayName));
    seed = mix(seed, qHash(a.address));
    seed = mix(seed, hashOf(a.color));
    seed = mix(seed, a.isLocal ? 1 : 0);
    return mix(seed, a.enabled ? 1 : 0);
}

std::size_t std::hash<Mailbox>::operator()(const Mailbox& m) const noexcept {
    std::size_t seed = hashOf(m.id);
    seed = mix(seed, hashOf(m.accountId));
    seed = mix(seed, qHash(m.path));
    seed = mix(seed, static_cast<std::size_t>(m.role));
    seed = mix(seed, hashOf(m.unreadCount));
    for (const auto& child : m.children) seed = mix(seed, (*this)(child));
    seed = mix(seed, m.children.size());
    seed = mix(seed, qHash(m.name));
    seed = mix(seed, m.sortOrder ? hashOf(*m.sortOrder) + 1 : 0);
    return mix(seed, hashOf(m.totalCount));
}

std::size_t std::hash<SavedView>::operator()(const SavedView& v) const noexcept {
    std::size_t seed = hashOf(v.id);
    seed = mix(seed, qHash(v.name));
    seed = mix(seed, qHash(v.query));
    seed = mix(seed, hashOf(v.position));
    return mix(seed, hashOf(v.unread));
}

std::size_t std::hash<VipCount>::operator()(const VipCount& v) const noexcept {
    std::size_t seed = qHash(v.address);
    seed = mix(seed, qHash(v.name));
    seed = mix(seed, hashOf(v.unread));
    return mix(seed, hashOf(v.total));
}

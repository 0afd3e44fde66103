#include "Shared/MessageValues.h"

#include <algorithm>
#include <array>

namespace fm::ui {

std::optional<RiskLevel> riskLevelFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<RiskLevel>(raw);
}

RiskLevel riskLevelFromCore(std::uint8_t raw) { return riskLevelFromRaw(raw).value_or(RiskLevel::none); }

QString RiskReasons::name(int bit) {
    static constexpr std::array<const char*, 35> kNames = {
        "auth_dmarc_fail", "auth_spf_fail", "auth_dkim_fail", "sender_confusable",
        "sender_lookalike", "sender_other_tld", "sender_embeds_brand",
        "sender_embeds_regional_brand", "reply_to_lookalike", "reply_to_mismatch",
        "display_name_brand", "display_name_contact", "display_name_address",
        "link_text_mismatch", "link_text_mismatch_protected", "link_ip", "link_punycode",
        "link_shortener", "link_lookalike", "link_confusable", "attachment_html",
        "attachment_executable", "attachment_disk_image", "attachment_macro",
        "attachment_encrypted_archive", "attachment_disguised", "display_name_recipient",
        "sender_random_local", "recipient_hidden", "fake_reference", "sender_abused_suffix",
        "first_contact", "recipient_name_fake", "sender_name_noise", "foreign_random_domains",
    };
    if (bit < 0 || bit >= static_cast<int>(kNames.size())) return QStringLiteral("other");
    return QString::fromLatin1(kNames[static_cast<std::size_t>(bit)]);
}

QString normalizedAddress(const QString& address) {
    qsizetype begin = 0;
    qsizetype end = address.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    const auto angle = [](QChar c) { return c == u'<' || c == u'>'; };
    while (begin < end && blank(address[begin])) ++begin;
    while (end > begin && blank(address[end - 1])) --end;
    while (begin < end && angle(address[begin])) ++begin;
    while (end > begin && angle(address[end - 1])) --end;
    return address.mid(begin, end - begin).toLower();
}

std::optional<QString> deliveredToAddress(const QString& sender, const std::vector<Address>& recipients,
                                          const QStringList& deliveredTo, std::int64_t accountID,
                                          bool suppressed, const std::vector<Account>& accounts,
                                          const std::set<QString>& ownAddresses,
                                          const std::map<QString, std::int64_t>& addressAccounts) {
    if (ownAddresses.size() < 2 || suppressed) return std::nullopt;
    const auto account = std::ranges::find(accounts, accountID, &Account::id);
    if (account == accounts.end()) return std::nullopt;
    std::set<QString> mine;
    for (const auto& [addr, id] : addressAccounts) {
        if (id == accountID) mine.insert(addr);
    }
    std::optional<QString> candidate;
    for (const auto& entry : deliveredTo) {
        if (mine.contains(normalizedAddress(entry))) {
            candidate = entry;
            break;
        }
    }
    if (!candidate) {
        if (ownAddresses.contains(normalizedAddress(sender))) return std::nullopt;
        if (normalizedAddress(account->address).isEmpty()) return std::nullopt;
        candidate = account->address;
    }
    for (const auto& r : recipients) {
        if (mine.contains(normalizedAddress(r.address))) return std::nullopt;
    }
    return candidate;
}

}  // namespace fm::ui

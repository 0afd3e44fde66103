// How lists and the reader see messages: the row of a list with its flags,
// risk verdict and spam band, addresses and attachments, and the two address
// comparisons the reader's header uses.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Shared/MailModel.h"

namespace fm::ui {

// The core's flag bits (IMAP system flags and keywords).
struct MessageFlags {
    static constexpr std::uint32_t read = 1, answered = 2, flagged = 4, deleted = 8, draft = 16,
                                   forwarded = 32, junk = 64, notJunk = 128;
    std::uint32_t rawValue = 0;
    bool contains(std::uint32_t bits) const { return (rawValue & bits) == bits; }
    bool isUnread() const { return (rawValue & read) == 0; }
    friend bool operator==(const MessageFlags&, const MessageFlags&) = default;
};

enum class RiskLevel : std::uint8_t { none = 0, notice = 1, warning = 2, danger = 3 };
// No level outside 0-3.
std::optional<RiskLevel> riskLevelFromRaw(int raw);
// The core's level: above 3 is none.
RiskLevel riskLevelFromCore(std::uint8_t raw);

struct RiskReasons {
    std::uint64_t rawValue = 0;
    // The core's name of reason bit `bit` ("other" above 34).
    static QString name(int bit);
    friend bool operator==(const RiskReasons&, const RiskReasons&) = default;
};

struct Lookalike {
    QString domain{};
    QString imitates{};
    std::optional<QString> brand{};
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges{};  // location, length
    friend bool operator==(const Lookalike&, const Lookalike&) = default;
};

struct RiskInfo {
    RiskLevel level = RiskLevel::none;
    RiskReasons reasons{};
    std::optional<Lookalike> lookalike{};
    QString detail{};
    bool disabled = false;
    friend bool operator==(const RiskInfo&, const RiskInfo&) = default;
};

enum class SpamBand { ham, review, spam };
enum class SpamReasonKind {
    token,
    senderDomain,
    linkDomain,
    authFailed,
    serverFlag,
    bulk,
    headerShape,
    language,
    shape
};
struct SpamReason {
    SpamReasonKind kind = SpamReasonKind::token;
    QString detail{};
    friend bool operator==(const SpamReason&, const SpamReason&) = default;
};

struct QuoteCut {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const QuoteCut&, const QuoteCut&) = default;
};

struct Address {
    QString name{};
    QString address{};
    friend bool operator==(const Address&, const Address&) = default;
};

struct Attachment {
    QString partID{};
    QString filename{};
    QString mimeType{};
    std::int64_t size = 0;
    friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct MessageRow {
    std::int64_t id = 0;
    std::int64_t accountID = 0;
    std::int64_t threadID = 0;
    QString fromName{};
    QString fromAddress{};
    QString subject{};
    QString snippet{};
    std::int64_t date = 0;
    MessageFlags flags{};
    bool hasAttachments = false;
    RiskLevel riskLevel = RiskLevel::none;
    RiskReasons riskReasons{};
    SpamBand spamBand = SpamBand::ham;
    std::optional<SpamReason> spamReason{};
    std::optional<QString> invoiceSummary{};
    std::optional<QString> invoiceAmount{};
    std::int64_t threadCount = 0;
    std::int64_t threadUnread = 0;
    QStringList participants{};
    bool threadHasAttachments = false;
    bool threadFlagged = false;
    std::optional<QString> newSenderDomain{};
    bool auxFlag = false;
    friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

// Blanks (spaces, tabs) trimmed from both ends, then runs of '<' and '>',
// then lower-cased.
QString normalizedAddress(const QString& address);

// The own address that received a message when no visible recipient shows
// it; none when the hint is not wanted.
std::optional<QString> deliveredToAddress(const QString& sender, const std::vector<Address>& recipients,
                                          const QStringList& deliveredTo, std::int64_t accountID,
                                          bool suppressed, const std::vector<Account>& accounts,
                                          const std::set<QString>& ownAddresses,
                                          const std::map<QString, std::int64_t>& addressAccounts);

}  // namespace fm::ui

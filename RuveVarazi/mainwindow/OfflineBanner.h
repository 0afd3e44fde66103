// The offline banner over the message list: `OfflineNotice` decides what it
// says (everything in view offline, or which accounts are), and
// `OfflineBannerHost` owns the banner, keeps it under the column's header
// and keeps the list's top viewport margin equal to the banner's height so
// that no row hides behind it.
//
// Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "Shared/MailModel.h"
#include "kit/Banner.h"
#include "mainwindow/SyncStatus.h"

class QAbstractScrollArea;
class QWidget;

namespace fm::ui {



struct OfflineNotice {
    // Every account in view whose state is known is offline.
    struct Offline {
        friend bool operator==(const Offline&, const Offline&) = default;
    };
    // Only these accounts (their names, in display order) are.
    struct Accounts {
        QStringList names;
        friend bool operator==(const Accounts&, const Accounts&) = default;
    };
    std::variant<Offline, Accounts> value;

    static OfflineNotice offline() { return {Offline{}}; }
    static OfflineNotice accounts(QStringList names) { return {Accounts{std::move(names)}}; }
    friend bool operator==(const OfflineNotice&, const OfflineNotice&) = default;

    using MailboxLookup = std::function<std::optional<Mailbox>(std::int64_t)>;
    // The accounts whose state matters for the shown view: none for the
    // outbox, the mailbox's account for a single mailbox the lookup finds,
    // else every enabled account.
    static std::set<std::int64_t> scope(const ViewKey& view, const std::vector<StatusAccount>& accounts,
                                        const MailboxLookup& mailboxLookup);
    // None when no account of the scope is offline.
    static std::optional<OfflineNotice> make(const SyncStateMap& states, const std::set<std::int64_t>& scope,
                                             const std::map<std::int64_t, QString>& names,
                                             const std::vector<std::int64_t>& order);
    // "content.offline", or "content.offline.accounts %@" with the names as a
    // list.
    QString text() const;
};

class OfflineBannerHost final : public QObject {
    Q_OBJECT

  public:
    explicit OfflineBannerHost(QObject* parent = nullptr);
    ~OfflineBannerHost() override;

    Banner* banner() const { return banner_.data(); }
    const std::optional<OfflineNotice>& notice() const { return notice_; }
    double appliedInset() const { return appliedInset_; }
    QAbstractScrollArea* scrollView() const;

    // Puts the banner into `container` directly under `below` (at the top when
    // none), across the container's width, over the container's first scroll
    // area, whose top viewport margin then follows the banner. Once.
    void install(QWidget* container, QWidget* below);
    void show(const std::optional<OfflineNotice>& notice);
    void updateInset();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    QPointer<Banner> banner_;
    const QObject* bannerObject_;  // for event filtering, also while it is being destroyed
    std::optional<OfflineNotice> notice_;
    QPointer<QAbstractScrollArea> scrollView_;
    QPointer<QWidget> container_;
    QPointer<QWidget> below_;
    double appliedInset_ = 0;
};

}  // namespace fm::ui

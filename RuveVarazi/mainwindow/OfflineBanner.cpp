#include "mainwindow/OfflineBanner.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QThread>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include "kit/Banner.h"
#include "kit/ContentState.h"
#include "platform/Localized.h"

namespace fm::ui {

namespace {

// The viewport margins are the scroll area's own business; reach its setter
// through a member pointer taken in a subclass.
struct MarginAccess : QAbstractScrollArea {
    static void setTopMargin(QAbstractScrollArea* area, int top) {
        QMargins (QAbstractScrollArea::*get)() const = &MarginAccess::viewportMargins;
        void (QAbstractScrollArea::*set)(const QMargins&) = &MarginAccess::setViewportMargins;
        QMargins m = (area->*get)();
        m.setTop(top);
        (area->*set)(m);
    }
    static int topMargin(const QAbstractScrollArea* area) {
        QMargins (QAbstractScrollArea::*get)() const = &MarginAccess::viewportMargins;
        return (area->*get)().top();
    }
};

}  // namespace

std::set<std::int64_t> OfflineNotice::scope(const ViewKey& view, const std::vector<StatusAccount>& accounts,
                                            const MailboxLookup& mailboxLookup) {
    std::set<std::int64_t> base;
    for (const auto& account : accounts) {
        if (account.enabled) base.insert(account.id);
    }
    if (view.is<ViewKey::Outbox>()) return {};
    if (const auto* folder = std::get_if<ViewKey::Folder>(&view.value); folder && mailboxLookup) {
        if (auto mailbox = mailboxLookup(folder->id)) return {mailbox->accountId};
    }
    return base;
}

std::optional<OfflineNotice> OfflineNotice::make(const SyncStateMap& states, const std::set<std::int64_t>& scope,
                                                 const std::map<std::int64_t, QString>& names,
                                                 const std::vector<std::int64_t>& order) {
    std::size_t known = 0;
    std::set<std::int64_t> offline;
    for (std::int64_t id : scope) {
        auto it = states.find(id);
        if (it == states.end()) continue;
        ++known;
        if (std::holds_alternative<SyncState::Offline>(it->second.value)) offline.insert(id);
    }
    if (offline.empty()) return std::nullopt;
    if (offline.size() == known) return OfflineNotice::offline();
    std::vector<std::int64_t> ordered;
    std::set<std::int64_t> placed;
    for (std::int64_t id : order) {
        if (offline.contains(id) && placed.insert(id).second) ordered.push_back(id);
    }
    for (std::int64_t id : offline) {  // ascending: std::set
        if (!placed.contains(id)) ordered.push_back(id);
    }
    QStringList shown;
    for (std::int64_t id : ordered) {
        auto it = names.find(id);
        shown << (it != names.end() ? it->second : localized("sync.detail.account"));
    }
    return OfflineNotice::accounts(shown);
}

QString OfflineNotice::text() const {
    if (const auto* a = std::get_if<Accounts>(&value)) {
        return localizedFormat("content.offline.accounts %@", {Localized::list(a->names)});
    }
    return localized("content.offline");
}

OfflineBannerHost::OfflineBannerHost(QObject* parent) : QObject(parent), banner_(new Banner), bannerObject_(banner_.data()) {
    banner_->clear();
}

OfflineBannerHost::~OfflineBannerHost() {
    if (banner_ && !banner_->parent()) delete banner_.data();
}

QAbstractScrollArea* OfflineBannerHost::scrollView() const { return scrollView_.data(); }

void OfflineBannerHost::install(QWidget* container, QWidget* below) {
    if (!container || banner_->parentWidget()) return;
    container_ = container;
    below_ = below;
    for (QObject* child : container->children()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(child)) {
            scrollView_ = area;
            break;
        }
    }
    // The inset moves the content in pixels, so item views scroll by pixel.
    if (auto* items = qobject_cast<QAbstractItemView*>(scrollView_.data())) {
        items->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    }
    const bool hidden = banner_->isHidden();
    banner_->setParent(container);
    banner_->setVisible(!hidden);
    // Directly above the scroll area in stacking order, else on top.
    if (scrollView_) {
        const QObjectList& children = container->children();
        bool passed = false;
        for (QObject* child : children) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w == banner_) continue;
            if (passed) {
                banner_->stackUnder(w);
                break;
            }
            passed = (w == scrollView_.data());
        }
    }
    banner_->installEventFilter(this);
    container->installEventFilter(this);
    if (below) below->installEventFilter(this);
    place();
}

void OfflineBannerHost::place() {
    if (!container_) return;
    const int top = below_ ? below_->geometry().bottom() + 1 : 0;
    const int width = container_->width();
    banner_->setGeometry(0, top, width, banner_->heightForWidth(width));
}

void OfflineBannerHost::show(const std::optional<OfflineNotice>& notice) {
    notice_ = notice;
    if (!notice) {
        banner_->clear();
    } else {
        banner_->show(ContentState::offline());
        const QString text = notice->text();
        banner_->titleLabel()->setText(text);
        banner_->setAccessibleName(text);
        place();
    }
    updateInset();
}

void OfflineBannerHost::updateInset() {
    QAbstractScrollArea* area = scrollView_.data();
    if (!area) return;
    const double wanted = banner_->isHidden() ? 0.0 : banner_->height();
    if (std::abs(wanted - appliedInset_) <= 0.5) return;
    QScrollBar* bar = area->verticalScrollBar();
    const int position = bar->value();
    const bool atTop = position <= bar->minimum() + 1;
    const int delta = static_cast<int>(std::lround(wanted)) - static_cast<int>(std::lround(appliedInset_));
    appliedInset_ = wanted;
    MarginAccess::setTopMargin(area, static_cast<int>(std::lround(wanted)));
    // At the top the first row moves below the banner; further down the
    // visible rows keep their place on screen.
    if (atTop) {
        bar->setValue(bar->minimum());
    } else {
        bar->setValue(position + delta);
    }
}

bool OfflineBannerHost::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == bannerObject_) {
        if (type == QEvent::Destroy || !banner_) return false;
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) updateInset();
        }
    } else if ((watched == container_ || watched == below_) && (type == QEvent::Resize || type == QEvent::Move)) {
        if (banner_->isVisible() || !banner_->isHidden()) place();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace fm::ui

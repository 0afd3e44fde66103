#include "platform/NetworkReachability.h"

#include <QNetworkInformation>

namespace fm::ui {

namespace {

bool usable(QNetworkInformation::Reachability r) {
    return r == QNetworkInformation::Reachability::Online || r == QNetworkInformation::Reachability::Site;
}

}  // namespace

NetworkReachability::NetworkReachability(QObject* parent) : QObject(parent) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
    auto* info = QNetworkInformation::instance();
    if (!info) return;
    backend_ = true;
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability r) { update(usable(r)); });
    if (info->reachability() != QNetworkInformation::Reachability::Unknown) update(usable(info->reachability()));
}

void NetworkReachability::update(bool satisfied) {
    satisfied_ = satisfied;
    emit pathUpdated(satisfied);
}

}  // namespace fm::ui

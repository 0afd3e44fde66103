#include "ffi/observer_forwarding.h"

#include <asio/use_awaitable.hpp>

namespace fm::ffi {
namespace {

ErrorCode code_of(std::uint32_t number) {
    const std::uint32_t known = error_code_from_number(number);
    return known == 0 ? ErrorCode::Internal : static_cast<ErrorCode>(known);
}

FfiSyncState state_of(const sync::SyncState& state) {
    return std::visit(
        [](const auto& s) -> FfiSyncState {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, sync::SyncState::Connecting>) {
                return {FfiSyncState::Connecting{}};
            } else if constexpr (std::is_same_v<T, sync::SyncState::Syncing>) {
                FfiSyncPhase phase = std::visit(
                    [](const auto& p) -> FfiSyncPhase {
                        using P = std::decay_t<decltype(p)>;
                        if constexpr (std::is_same_v<P, sync::SyncPhase::Folders>) return {FfiSyncPhase::Folders{}};
                        else if constexpr (std::is_same_v<P, sync::SyncPhase::Checking>)
                            return {FfiSyncPhase::Checking{}};
                        else if constexpr (std::is_same_v<P, sync::SyncPhase::Headers>)
                            return {FfiSyncPhase::Headers{p.mailbox, p.done, p.total}};
                        else if constexpr (std::is_same_v<P, sync::SyncPhase::Changes>)
                            return {FfiSyncPhase::Changes{}};
                        else return {FfiSyncPhase::Contents{}};
                    },
                    s.phase.phase);
                return {FfiSyncState::Syncing{std::move(phase)}};
            } else if constexpr (std::is_same_v<T, sync::SyncState::Idle>) {
                return {FfiSyncState::Idle{s.last_sync_unix}};
            } else if constexpr (std::is_same_v<T, sync::SyncState::Error>) {
                return {FfiSyncState::Error{code_of(s.code), s.retry_at_unix}};
            } else {
                return {FfiSyncState::Offline{}};
            }
        },
        state.state);
}

}  // namespace

ErrorCode background_error_code(const store::ErrorEvent& event) {
    switch (event.producer) {
        case 6:
            return ErrorCode::FolderCreateFailed;
        case 7:
            return ErrorCode::FolderRenameFailed;
        case 8:
            return ErrorCode::FolderDeleteFailed;
        default:
            return code_of(event.code);
    }
}

std::vector<FfiRowDiff> row_diffs(const std::vector<store::RowDiff>& diffs) {
    std::vector<FfiRowDiff> out;
    out.reserve(diffs.size());
    for (const store::RowDiff& d : diffs) {
        switch (d.kind) {
            case store::RowDiff::Insert:
                out.push_back({FfiRowDiff::Insert{d.index, d.id}});
                break;
            case store::RowDiff::Remove:
                out.push_back({FfiRowDiff::Remove{d.index, d.id}});
                break;
            case store::RowDiff::Update:
                out.push_back({FfiRowDiff::Update{d.index, d.id}});
                break;
            case store::RowDiff::Reset:
                out.push_back({FfiRowDiff::Reset{d.index}});
                break;
        }
    }
    return out;
}

std::vector<FfiAccountStatus> account_statuses(const sync::SyncStateMap& states) {
    std::vector<FfiAccountStatus> out;
    out.reserve(states.size());
    for (const auto& [account, state] : states) out.push_back({account, state_of(state)});
    return out;
}

asio::awaitable<void> forward_background_errors(BroadcastReceiver<store::ErrorEvent> errors,
                                                std::shared_ptr<CoreObserver> observer) {
    for (;;) {
        auto next = co_await errors.async_receive(asio::use_awaitable);
        if (!next) {
            // Dropped failures are not reported.
            if (next.error().kind() == ChannelErrorKind::Lagged) continue;
            co_return;
        }
        observer->on_background_error(background_error_code(*next));
    }
}

asio::awaitable<void> forward_mail_events(store::MailEventReceiver events, std::shared_ptr<CoreObserver> observer) {
    for (;;) {
        auto next = co_await events.async_receive(asio::use_awaitable);
        if (!next) {
            if (next.error().kind() == ChannelErrorKind::Lagged) {
                observer->on_everything_changed();
                continue;
            }
            co_return;
        }
        if (auto* rows = std::get_if<store::ViewRowsChangedEvent>(&*next)) {
            observer->on_view_rows_changed(static_cast<std::uint64_t>(rows->view_id), rows->generation,
                                           row_diffs(rows->diffs));
        } else if (std::holds_alternative<store::CountsEvent>(*next)) {
            observer->on_counts_changed();
        } else {
            observer->on_mailboxes_changed();
        }
    }
}

asio::awaitable<void> forward_sync_status(WatchReceiver<sync::SyncStateMap> states,
                                          std::shared_ptr<CoreObserver> observer) {
    for (;;) {
        std::vector<FfiAccountStatus> statuses;
        {
            auto current = states.borrow_and_update();
            statuses = account_statuses(*current);
        }
        observer->on_sync_status(std::move(statuses));
        auto changed = co_await states.async_changed(asio::use_awaitable);
        if (!changed) co_return;
    }
}

}  // namespace fm::ffi

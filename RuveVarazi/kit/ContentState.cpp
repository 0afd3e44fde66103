#include "kit/ContentState.h"

#include "kit/Accessibility.h"
#include "platform/Localized.h"

namespace fm::ui {

QString EmptyStateContent::accessibilityDescription() const { return Accessibility::joinLabels({title, detail}); }

EmptyStateContent EmptyStateContent::listEmpty() {
    return {"tray", localized("list.empty"), localized("list.empty.detail")};
}
EmptyStateContent EmptyStateContent::outboxEmpty() {
    return {"paperplane", localized("outbox.empty.title"), localized("outbox.empty.detail")};
}
EmptyStateContent EmptyStateContent::invoicesEmpty() {
    return {"doc.text", localized("list.empty.invoices.title"), localized("list.empty.invoices.detail")};
}
EmptyStateContent EmptyStateContent::invoiceReviewEmpty() {
    return {"checkmark.seal", localized("list.empty.invoice_review.title"), localized("list.empty.invoice_review.detail")};
}
EmptyStateContent EmptyStateContent::filterEmpty() {
    return {"envelope.open", localized("list.filter.empty"), localized("list.filter.empty.detail")};
}
EmptyStateContent EmptyStateContent::noMessageSelected() {
    return {"envelope.open", localized("reader.empty"), localized("reader.empty.detail")};
}
EmptyStateContent EmptyStateContent::inboxEmpty() {
    return {"tray", localized("list.empty.inbox.title"), localized("list.empty.inbox.detail")};
}

QString ContentState::accessibilityDescription() const {
    if (const auto* e = std::get_if<Empty>(&value)) return e->content.accessibilityDescription();
    if (const auto* e = std::get_if<Error>(&value)) return Accessibility::joinLabels({e->title, e->reason});
    if (std::holds_alternative<Loading>(value)) return localized("reader.loading");
    return localized("content.offline");
}

}  // namespace fm::ui

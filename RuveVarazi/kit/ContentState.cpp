#include "kit/ContentState.h"

#include "kit/Accessibility.h"
#include "platform/Localized.h"

namespace fm::ui {

QString EmptyStateContent::accessibilityDescription() const { return Accessibility::joinLabels({title, detail}); }

QString ContentState::accessibilityDescription() const {
    if (const auto* e = std::get_if<Empty>(&value)) return e->content.accessibilityDescription();
    if (const auto* e = std::get_if<Error>(&value)) return Accessibility::joinLabels({e->title, e->reason});
    if (std::holds_alternative<Loading>(value)) return localized("reader.loading");
    return localized("content.offline");
}

}  // namespace fm::ui

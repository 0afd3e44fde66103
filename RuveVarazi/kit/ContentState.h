// What a content area shows instead of its content: an empty state, a
// failure, loading, or the offline notice. Values; any thread.
#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace fm::ui {

struct EmptyStateContent {
    QString symbol;
    QString title;
    std::optional<QString> detail;

    // Title and detail, an absent detail left out, joined by ", ".
    QString accessibilityDescription() const;
    friend bool operator==(const EmptyStateContent&, const EmptyStateContent&) = default;

    // The ready-made contents (texts localised when called).
    static EmptyStateContent listEmpty();  // any folder or view
    static EmptyStateContent outboxEmpty();
    static EmptyStateContent invoicesEmpty();
    static EmptyStateContent invoiceReviewEmpty();
    static EmptyStateContent filterEmpty();
    static EmptyStateContent noMessageSelected();
    static EmptyStateContent inboxEmpty();
};

struct ContentState {
    struct Empty {
        EmptyStateContent content;
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct Error {
        QString title;
        std::optional<QString> reason;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Loading {
        friend bool operator==(const Loading&, const Loading&) = default;
    };
    struct Offline {
        friend bool operator==(const Offline&, const Offline&) = default;
    };

    std::variant<Empty, Error, Loading, Offline> value;

    static ContentState empty(EmptyStateContent c) { return {Empty{std::move(c)}}; }
    static ContentState error(QString title, std::optional<QString> reason = std::nullopt) {
        return {Error{std::move(title), std::move(reason)}};
    }
    static ContentState loading() { return {Loading{}}; }
    static ContentState offline() { return {Offline{}}; }

    bool isError() const { return std::holds_alternative<Error>(value); }
    bool isOffline() const { return std::holds_alternative<Offline>(value); }

    QString accessibilityDescription() const;
    friend bool operator==(const ContentState&, const ContentState&) = default;
};

}  // namespace fm::ui

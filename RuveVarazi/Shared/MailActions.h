// What a user does to messages (`MailAction`), with its menu title, its toast
// text, whether it takes a message out of a shown list, and the small result
// records that belong with actions: the undo token, the result of marking a
// whole view read and the preview of emptying Trash or Junk.
#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "Shared/MailModel.h"

namespace fm::ui {

struct MailAction {
    struct MarkRead {
        bool read = true;
        friend bool operator==(const MarkRead&, const MarkRead&) = default;
    };
    struct Flag {
        bool flagged = true;
        friend bool operator==(const Flag&, const Flag&) = default;
    };
    struct Move {
        std::int64_t toMailbox = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Snooze {
        std::chrono::system_clock::time_point until;  // equal when the same instant
        friend bool operator==(const Snooze&, const Snooze&) = default;
    };
    struct Invoice {
        bool confirmed = true;
        friend bool operator==(const Invoice&, const Invoice&) = default;
    };
    struct Archive {
        friend bool operator==(const Archive&, const Archive&) = default;
    };
    struct Trash {
        friend bool operator==(const Trash&, const Trash&) = default;
    };
    struct Junk {
        friend bool operator==(const Junk&, const Junk&) = default;
    };
    struct NotJunk {
        friend bool operator==(const NotJunk&, const NotJunk&) = default;
    };
    struct DeleteForever {
        friend bool operator==(const DeleteForever&, const DeleteForever&) = default;
    };
    struct Unsnooze {
        friend bool operator==(const Unsnooze&, const Unsnooze&) = default;
    };
    std::variant<MarkRead, Flag, Move, Snooze, Invoice, Archive, Trash, Junk, NotJunk, DeleteForever,
                 Unsnooze>
        value;

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }

    // The localised menu title.
    QString title() const;
    // The localised toast after the action ran on `count` messages; empty
    // for marking read and flagging.
    QString toastText(std::int64_t count) const;
    // The key of the toast text ("toast.moved %lld"), empty where there is none.
    QString toastKey() const;
    QString titleKey() const;
    // Whether the action takes an affected message out of the list of `view`.
    bool removesMessage(const ViewKey& view) const;
    // Text for logs: "markRead(true)", "move(toMailbox: 42)", "archive", ….
    QString description() const;

    friend bool operator==(const MailAction&, const MailAction&) = default;
};

// An action's undo groups: `group` first, then `also` in order.
struct UndoToken {
    std::uint64_t group = 0;
    std::vector<std::uint64_t> also{};
    friend bool operator==(const UndoToken&, const UndoToken&) = default;
};

struct ReadAllResult {
    UndoToken undo{};
    std::vector<std::int64_t> messageIDs{};
    friend bool operator==(const ReadAllResult&, const ReadAllResult&) = default;
};

struct EmptyPreview {
    struct Entry {
        std::int64_t messageID = 0;
        std::int64_t mailboxID = 0;
        std::optional<std::uint32_t> uid{};
        std::int64_t date = 0;
        std::int64_t size = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct AccountCount {
        std::int64_t accountID = 0;
        std::int64_t count = 0;
        friend bool operator==(const AccountCount&, const AccountCount&) = default;
    };
    std::vector<Entry> entries{};
    std::vector<AccountCount> accounts{};
    friend bool operator==(const EmptyPreview&, const EmptyPreview&) = default;
};

}  // namespace fm::ui

template <>
struct std::hash<fm::ui::UndoToken> {
    std::size_t operator()(const fm::ui::UndoToken& t) const noexcept;
};

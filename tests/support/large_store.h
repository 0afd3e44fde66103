// Large stores for tests and benchmarks, built through the store's own
// writer paths: accounts through the account writer, folders as a folder
// listing records them (and the local folder as the user creates it),
// fetched mail as the sync engine stores it (batches of fetched headers,
// Gmail label sets), snoozes through the snooze writer and local-folder mail
// through the insert and membership writers. Rows whose writers come later
// (local drafts and their server deletions, reminders, invoices) are written
// as the schema stores them.
//
// The store has three accounts: an IMAP account with every role and a plain
// folder, a Gmail-style account (label folder model, "[Gmail]/All Mail",
// multi-label memberships) and the local account with one folder. Content is
// pseudo-random from the seed and the same for the same shape.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace fm::testing {

struct LargeStoreShape {
    // Messages fetched into each folder kind.
    std::int64_t inbox = 30'500;   // account 1 INBOX
    std::int64_t folders = 6'000;  // account 1 Sent, Archive, Trash, Junk, "Projects"
    std::int64_t gmail = 12'000;   // account 2, fetched in All Mail with labels
    std::int64_t local = 1'000;    // local folder
    std::int64_t drafts = 1'000;   // account 1 Drafts (server copies) and local drafts
    std::uint64_t seed = 1;
    // Per mille of the fetched messages.
    std::uint32_t conversation_share = 350;  // replies joining an earlier thread
    std::uint32_t read_share = 650;
    std::uint32_t flagged_share = 30;
    std::uint32_t deleted_share = 10;
    std::uint32_t snoozed_share = 10;
    std::uint32_t spam_review_share = 10;
    std::uint32_t invoice_share = 10;
    std::uint32_t reminder_share = 10;
    std::uint32_t equal_date_share = 50;  // same date as the message before
    bool gmail_enabled = true;
    // Messages per fetched batch (one writer job each).
    std::int64_t batch = 2'000;

    // 50,000 messages across every folder kind.
    static LargeStoreShape for_tests() { return {}; }
    // `n` messages in account 1's INBOX, nothing elsewhere, with the same marks.
    static LargeStoreShape one_mailbox(std::int64_t n);
};

// Ids of what the fixture built, and how many rows of each kind it wrote.
struct LargeStoreLayout {
    std::int64_t imap_account = 0, gmail_account = 0, local_account = 0;
    std::int64_t inbox = 0, sent = 0, drafts = 0, trash = 0, junk = 0, archive = 0, folder = 0;
    std::int64_t gmail_inbox = 0, gmail_all = 0, gmail_sent = 0, gmail_drafts = 0;
    std::vector<std::int64_t> gmail_labels;
    std::int64_t local_folder = 0;

    std::int64_t messages = 0;  // message rows
    std::int64_t snoozed = 0, local_drafts = 0, server_deletions = 0, reminders = 0, invoices = 0;
};

// Fills an empty store. Fails with the first writer error.
Expected<LargeStoreLayout> fill_large_store(const store::Store& store, const LargeStoreShape& shape);

// Opens the store in `directory`, filling it first when the directory holds
// no store built for the same shape (a marker file records the shape), so a
// benchmark builds its million messages once and re-opens them afterwards.
Expected<store::Store> open_large_store(const std::filesystem::path& directory,
                                        const LargeStoreShape& shape, LargeStoreLayout* layout = nullptr);

}  // namespace fm::testing

// The open store: "mail.sqlite", its lock file "store.lock" and the pack
// directory "packs" in one store directory. Store is a shared handle; every
// copy refers to the same open store, and dropping the last one stops and
// joins the writer and only then releases the directory lock.
//
// Any thread may use a Store. Writes go through submit_job (answered by the
// writer thread), reads through read::acquire_reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/announce.h"
#include "store/contact_index.h"
#include "store/data_key.h"
#include "store/database_key.h"
#include "store/pack_lease.h"
#include "store/pack_reader.h"
#include "store/reader_pool.h"
#include "store/writer_channel.h"
#include "store/writer_job.h"

namespace fm::store {

inline constexpr std::string_view kLockFileName = "store.lock";
inline constexpr std::string_view kDatabaseFileName = "mail.sqlite";
inline constexpr std::string_view kPackDirectoryName = "packs";
inline constexpr std::string_view kWriterThreadName = "veravode-store-writer";
// How long an open waits for another holder of the directory lock.
inline constexpr std::chrono::milliseconds kLockWait{3000};
inline constexpr std::chrono::milliseconds kLockRetry{10};

struct StoreState;

class Store {
  public:
    // Blocking: may wait up to about three seconds for the directory lock.
    static Expected<Store> open(const std::filesystem::path& directory,
                                std::shared_ptr<const DataKey> data_key);

    const std::filesystem::path& directory() const;
    std::filesystem::path database_path() const;

    // Submission: queues the message for the writer; answers it back when
    // the writer has gone.
    std::optional<WriterMessage> send(WriterMessage message) const;
    // Whether messages wait for the writer (a full VACUUM gives way to them).
    bool writer_jobs_waiting() const;

    ReaderPool& readers() const;
    // The pool as a shared reference, for work that must not hold the Store.
    std::shared_ptr<ReaderPool> reader_pool() const;
    std::shared_ptr<ContactCache> contact_cache() const;
    // The VIP and address-book address sets, emptied after commits that
    // raised the contacts flag.
    KnownAddressCache& known_addresses() const;
    // The contact cards the app handed over last (memory only).
    std::shared_ptr<ContactCardHolder> contact_cards() const;
    StoreSignals& signals() const;
    std::shared_ptr<StoreSignals> signals_shared() const;
    ViewRegistrySlot& views() const;
    FlagCollector& flag_collector() const;
    CellWaiter& cell_waiter() const;
    BackgroundWorker& background_worker() const;

    MailEventReceiver subscribe_mail_events() const;
    // The sending side, for row changes published outside the writer.
    MailEventSender& mail_event_sender() const;
    BroadcastReceiver<ErrorEvent> subscribe_error_events() const;
    BroadcastReceiver<StoreChange> subscribe_changes() const;

    // The store's blob reader and its pack handle cache.
    PackReader& pack_reader() const;
    // The registry of pack leases, shared with the writer's pack writer.
    const std::shared_ptr<PackLeaseRegistry>& pack_leases() const;

    // The data key slot, used to seal and open blobs.
    void install_data_key(std::shared_ptr<const DataKey> key) const;
    std::shared_ptr<const DataKey> current_data_key() const;
    // The key the database file is encrypted with; null for a plain file.
    std::shared_ptr<const DatabaseKey> database_key() const;
    void set_database_key(std::shared_ptr<const DatabaseKey> key) const;

    // Progress marks of the pass that seals plain data, (-1, -1) at open.
    std::pair<std::int64_t, std::int64_t> seal_progress() const;
    void set_seal_progress(std::pair<std::int64_t, std::int64_t> marks) const;

    // ---- shut-down, in the order the core uses them ----
    void raise_stop_flag() const;
    bool stop_requested() const;
    const std::atomic<bool>& stop_flag() const;
    void stop_background_worker() const;
    void close_readers() const;
    void interrupt_readers() const;
    void send_writer_stop() const;
    bool writer_finished() const;
    bool background_worker_finished() const;
    void join_writer() const;
    void join_background_worker() const;

  private:
    explicit Store(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}
    std::shared_ptr<StoreState> state_;
};

// Submits a job; never blocks and never fails: a closed writer answers the
// receiver at once with "store writer stopped".
template <typename T>
ReplyReceiver<T> submit_job(const Store& store, Durability durability, bool checkpoint,
                            StepFn<T> step) {
    auto [tx, rx] = oneshot<Expected<T>>();
    auto job =
        std::make_unique<TypedWriterJob<T>>(durability, checkpoint, std::move(step), std::move(tx));
    if (auto back = store.send(WriterMessage::make_job(std::move(job)))) {
        const CoreError stopped = writer_stopped_error();
        back->job->reply(&stopped);
    }
    return std::move(rx);
}

// The shorthand forms below build the same envelope as submit_job.

// Any durability, with the checkpoint wish.
template <typename T>
ReplyReceiver<T> submit_job_with_wish(const Store& store, Durability durability, StepFn<T> step) {
    return submit_job<T>(store, durability, true, std::move(step));
}

// The two durabilities that need no mailbox.
enum class ScopedDurability : std::uint8_t { Normal, Full };

inline Durability to_durability(ScopedDurability d) {
    return d == ScopedDurability::Full ? Durability::full() : Durability::normal();
}

template <typename T>
ReplyReceiver<T> submit_scoped_job(const Store& store, ScopedDurability durability, bool checkpoint,
                                   StepFn<T> step) {
    return submit_job<T>(store, to_durability(durability), checkpoint, std::move(step));
}

template <typename T>
ReplyReceiver<T> submit_scoped_job_no_wish(const Store& store, ScopedDurability durability,
                                           StepFn<T> step) {
    return submit_job<T>(store, to_durability(durability), false, std::move(step));
}

// Full durability, no checkpoint wish.
template <typename T>
ReplyReceiver<T> submit_durable(const Store& store, StepFn<T> step) {
    return submit_job<T>(store, Durability::full(), false, std::move(step));
}

// A receiver that already holds `result`; no job is submitted.
template <typename T>
ReplyReceiver<T> ready_reply(Expected<T> result) {
    auto [tx, rx] = oneshot<Expected<T>>();
    tx.send(std::move(result));
    return std::move(rx);
}

// Throws std::logic_error when the calling thread must not block on a writer
// reply: a runtime worker (it would stall every task queued behind it) or
// the writer thread itself (the awaited job could only run after the one
// that waits). A programming error, never an expected outcome; the throw ends
// the calling task or writer job.
void refuse_blocking_wait_here();

// Blocks the calling thread until the reply arrives. Only for blocking-pool
// threads and threads the runtimes did not start.
template <typename T>
Expected<T> wait_reply_blocking(ReplyReceiver<T> receiver) {
    refuse_blocking_wait_here();
    // Most one-row jobs are answered within tens of microseconds: poll for
    // that long before parking the thread.
    const auto spin_until = std::chrono::steady_clock::now() + kSpinBeforePark;
    do {
        auto ready = receiver.try_receive();
        if (ready) return std::move(*ready);
        if (ready.error().kind() == ChannelErrorKind::Closed)
            return std::unexpected(writer_stopped_error());
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < spin_until);
    auto value = receiver.receive();
    if (!value) return std::unexpected(writer_stopped_error());
    return std::move(*value);
}

// Queues a task for the bare writer connection between batches. The task is
// dropped unrun when the writer has gone; it should carry its own reply.
void submit_raw(const Store& store, RawTask task);

namespace read {

Expected<ReaderConn> acquire_reader(const Store& store);
void close_readers(const Store& store);
void interrupt_readers(const Store& store);

// The value of "PRAGMA <name>" as an integer.
Expected<std::int64_t> pragma_value(ReaderConn& reader, std::string_view name);

struct MailboxRow {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string path;
    std::optional<char32_t> delimiter;  // the first character of the stored text
    std::uint8_t role = 255;            // role code; 255 no role
    bool subscribed = true;
    std::uint32_t total_count = 0;
    std::uint32_t unread_count = 0;
    std::optional<std::uint32_t> uidvalidity;
    std::optional<std::uint32_t> uidnext;
    std::optional<std::int64_t> highestmodseq;
    bool server_pending = false;  // creation or rename still queued (server_state 1, 2)
    bool deleting = false;        // deletion still queued (server_state 3)
    std::optional<std::int64_t> sort_order;
    // The name every command about the folder sends: as the server listed
    // it, else the old path while a rename is pending, else the path (the
    // same choice as mailbox_server_name).
    std::string server_name;
};

// The first UTF-8 character of a delimiter text; none for an empty text or
// one that does not start with a whole character.
std::optional<char32_t> first_character(std::string_view text);

// All mailboxes, or those of one account, ordered by account id and path.
Expected<std::vector<MailboxRow>> mailboxes(const Store& store,
                                            std::optional<std::int64_t> account);

}  // namespace read

// The row count of an open view; code 3 "view <id>" when it is not open.
Expected<std::uint64_t> view_row_count(const Store& store, std::int64_t view_id);

namespace cleanup {

struct PackUsage {
    std::uint64_t file_size = 0;
    std::uint64_t live_bytes = 0;
    std::uint32_t pack = 0;
    bool sealed = false;
};

// Bytes that compaction in `mode` (0, 1 or 2) would reclaim from the packs of
// the requested kind.
std::uint64_t reclaimable_bytes(std::span<const PackUsage> packs, bool sealed, int mode);

}  // namespace cleanup

}  // namespace fm::store

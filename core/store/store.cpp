#include "store/store.h"

#include "store/views/registry.h"
#include "store/views/members.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "store/change_set.h"
#include "store/pack_writer.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/writer.h"
#include "store/writer_connection.h"

namespace fm::store {

namespace {

// Joins `thread`, unless it is the calling thread: a thread cannot join
// itself, so it is left to end on its own (it owns what it still uses).
void join_or_release(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace

// A file descriptor that holds the directory's flock; closing it drops the lock.
class LockFile {
  public:
    explicit LockFile(int fd) : fd_(fd) {}
    ~LockFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

  private:
    int fd_;
};

// The data key slot. Shared with the writer's pack writer, which may outlive
// StoreState when the last Store is dropped on the writer thread itself.
struct DataKeySlot {
    mutable std::shared_mutex mutex;
    std::shared_ptr<const DataKey> key;  // guarded by mutex
};

struct StoreState {
    // Declared first so that it is destroyed last: the lock goes only after
    // the writer has finished and everything else is dropped. The writer
    // thread holds a second reference, so the lock outlives the thread even
    // when StoreState ends on the writer thread (a job that held the last
    // Store copy) and the thread cannot be joined.
    std::shared_ptr<LockFile> lock;

    std::filesystem::path directory;
    std::shared_ptr<WriterChannel> channel;
    std::shared_ptr<ReaderPool> readers;
    std::shared_ptr<ViewRegistrySlot> views;
    std::shared_ptr<MailEventSender> mail_events;
    std::shared_ptr<BroadcastSender<ErrorEvent>> error_events;
    std::shared_ptr<BroadcastSender<StoreChange>> changes;
    std::shared_ptr<StoreSignals> signals;
    std::shared_ptr<FlagCollector> flag_collector;
    std::shared_ptr<CellWaiter> cell_waiter;
    std::unique_ptr<PackReader> pack_reader;
    std::shared_ptr<PackLeaseRegistry> pack_leases;
    std::shared_ptr<ContactCache> contacts = std::make_shared<ContactCache>();
    std::shared_ptr<KnownAddressCache> known_addresses = std::make_shared<KnownAddressCache>();
    std::shared_ptr<ContactCardHolder> contact_cards = std::make_shared<ContactCardHolder>();
    BackgroundWorker background;

    std::shared_ptr<DataKeySlot> data_key = std::make_shared<DataKeySlot>();

    mutable std::mutex database_key_mutex;
    std::shared_ptr<const DatabaseKey> database_key;  // guarded by database_key_mutex

    mutable std::mutex seal_mutex;
    std::pair<std::int64_t, std::int64_t> seal_progress{-1, -1};  // guarded by seal_mutex

    std::atomic<bool> stop{false};
    std::shared_ptr<std::atomic<bool>> writer_finished = std::make_shared<std::atomic<bool>>(false);
    std::mutex writer_mutex;
    std::thread writer;  // guarded by writer_mutex

    ~StoreState() {
        if (channel) (void)channel->send(WriterMessage::stop());
        {
            std::lock_guard lock_writer(writer_mutex);
            join_or_release(writer);
        }
        background.request_stop();
        background.join();
        readers.reset();
        // `lock` is destroyed after the other members, last.
    }
};

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

Expected<std::unique_ptr<LockFile>> take_directory_lock(const std::filesystem::path& directory) {
    const auto path = directory / kLockFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error(errno_text(errno)));
    auto lock = std::make_unique<LockFile>(fd);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) return fail(io_error(errno_text(err)));
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(CoreError(ErrorCode::Io, "the store is open elsewhere")
                            .with_param("reason", std::string("in_use")));
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

Expected<std::int64_t> read_next_blob_id(Connection& conn) {
    return conn.query_int(
        "SELECT max(coalesce((SELECT max(id) FROM blob_small), 0), "
        "coalesce((SELECT max(id) FROM blob_pack), 0), "
        "coalesce((SELECT blob_floor FROM storage_state WHERE id = 1), 0)) + 1");
}

}  // namespace

Expected<Store> Store::open(const std::filesystem::path& directory,
                            std::shared_ptr<const DataKey> data_key) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return fail(io_error(ec.message()));

    auto state = std::make_shared<StoreState>();
    state->directory = directory;
    auto lock = take_directory_lock(directory);
    if (!lock) return fail(std::move(lock.error()));
    state->lock = std::move(*lock);

    const auto db_path = directory / kDatabaseFileName;
    if (auto r = remove_conversion_leftovers(directory); !r) return fail(std::move(r.error()));
    auto encrypted = lacks_plain_sqlite_header(db_path);
    if (!encrypted) return fail(std::move(encrypted.error()));
    std::shared_ptr<const DatabaseKey> db_key;
    if (*encrypted) {
        if (!data_key) return fail(data_key_not_loaded_error());
        db_key = derive_database_key(*data_key);
    }

    auto conn = prepare_writer(db_path, db_key.get());
    if (!conn) return fail(std::move(conn.error()));
    auto packs = PackWriter::open(directory / kPackDirectoryName);
    if (!packs) return fail(std::move(packs.error()));
    // The blob code reads the data key slot through this, on the writer and
    // on readers alike.
    DataKeySource key_source = [slot = state->data_key] {
        std::shared_lock lock(slot->mutex);
        return slot->key;
    };
    packs->set_key_source(key_source);
    state->pack_leases = packs->leases();
    state->pack_reader =
        std::make_unique<PackReader>(directory / kPackDirectoryName, std::move(key_source));
    auto caches = load_writer_caches(*conn);
    if (!caches) return fail(std::move(caches.error()));
    auto next_blob = read_next_blob_id(*conn);
    if (!next_blob) return fail(std::move(next_blob.error()));

    state->readers = ReaderPool::create(db_path, db_key);
    state->views = std::make_shared<ViewRegistrySlot>();
    state->signals = std::make_shared<StoreSignals>();
    state->views->install(std::make_shared<views::LiveViewRegistry>(state->readers, state->signals,
                                                                    views::member_sources()));
    state->flag_collector = std::make_shared<FlagCollector>();
    state->cell_waiter = std::make_shared<CellWaiter>();
    // The store keeps only the sending halves; subscribers join later.
    state->mail_events =
        std::make_shared<MailEventSender>(broadcast<MailChannelEvent>(kMailEventCapacity).first);
    state->error_events = std::make_shared<BroadcastSender<ErrorEvent>>(
        broadcast<ErrorEvent>(kErrorEventCapacity).first);
    state->changes = std::make_shared<BroadcastSender<StoreChange>>(
        broadcast<StoreChange>(kChangeCapacity).first);
    state->channel = std::make_shared<WriterChannel>();
    state->database_key = db_key;

    WriterState writer{
        std::move(*conn),
        std::move(*packs),
        std::move(*caches),
        *next_blob,
        state->channel,
        Announcer{state->views, state->mail_events, state->error_events, state->changes,
                  state->signals, state->flag_collector, state->cell_waiter, state->known_addresses}};
    try {
        // The thread keeps the directory lock until its very end.
        state->writer = std::thread(
            [w = std::move(writer), finished = state->writer_finished,
             lock = state->lock]() mutable { run_writer_thread(std::move(w), *finished); });
    } catch (const std::system_error& e) {
        state->channel.reset();
        return fail(io_error(e.what()));
    }
    return Store(std::move(state));
}

const std::filesystem::path& Store::directory() const {
    return state_->directory;
}

std::filesystem::path Store::database_path() const {
    return state_->directory / kDatabaseFileName;
}

std::optional<WriterMessage> Store::send(WriterMessage message) const {
    return state_->channel->send(std::move(message));
}

bool Store::writer_jobs_waiting() const {
    return !state_->channel->empty();
}

PackReader& Store::pack_reader() const {
    return *state_->pack_reader;
}

const std::shared_ptr<PackLeaseRegistry>& Store::pack_leases() const {
    return state_->pack_leases;
}

ReaderPool& Store::readers() const {
    return *state_->readers;
}
std::shared_ptr<ReaderPool> Store::reader_pool() const {
    return state_->readers;
}
std::shared_ptr<ContactCache> Store::contact_cache() const {
    return state_->contacts;
}

KnownAddressCache& Store::known_addresses() const { return *state_->known_addresses; }

std::shared_ptr<ContactCardHolder> Store::contact_cards() const { return state_->contact_cards; }
StoreSignals& Store::signals() const {
    return *state_->signals;
}
std::shared_ptr<StoreSignals> Store::signals_shared() const {
    return state_->signals;
}
ViewRegistrySlot& Store::views() const {
    return *state_->views;
}
FlagCollector& Store::flag_collector() const {
    return *state_->flag_collector;
}
CellWaiter& Store::cell_waiter() const {
    return *state_->cell_waiter;
}
BackgroundWorker& Store::background_worker() const {
    return state_->background;
}

MailEventSender& Store::mail_event_sender() const {
    return *state_->mail_events;
}

MailEventReceiver Store::subscribe_mail_events() const {
    return state_->mail_events->subscribe();
}

BroadcastReceiver<ErrorEvent> Store::subscribe_error_events() const {
    return state_->error_events->subscribe();
}

BroadcastReceiver<StoreChange> Store::subscribe_changes() const {
    return state_->changes->subscribe();
}

void Store::install_data_key(std::shared_ptr<const DataKey> key) const {
    std::shared_ptr<const DataKey> old;
    {
        std::unique_lock lock(state_->data_key->mutex);
        old = std::exchange(state_->data_key->key, std::move(key));
    }
    // `old` is dropped here, outside the lock.
}

std::shared_ptr<const DataKey> Store::current_data_key() const {
    std::shared_lock lock(state_->data_key->mutex);
    return state_->data_key->key;
}

std::shared_ptr<const DatabaseKey> Store::database_key() const {
    std::lock_guard lock(state_->database_key_mutex);
    return state_->database_key;
}

void Store::set_database_key(std::shared_ptr<const DatabaseKey> key) const {
    std::lock_guard lock(state_->database_key_mutex);
    state_->database_key = std::move(key);
}

std::pair<std::int64_t, std::int64_t> Store::seal_progress() const {
    std::lock_guard lock(state_->seal_mutex);
    return state_->seal_progress;
}

void Store::set_seal_progress(std::pair<std::int64_t, std::int64_t> marks) const {
    std::lock_guard lock(state_->seal_mutex);
    state_->seal_progress = marks;
}

void Store::raise_stop_flag() const {
    state_->stop.store(true);
}
bool Store::stop_requested() const {
    return state_->stop.load();
}
const std::atomic<bool>& Store::stop_flag() const {
    return state_->stop;
}
void Store::stop_background_worker() const {
    state_->background.request_stop();
}
void Store::close_readers() const {
    state_->readers->close();
}
void Store::interrupt_readers() const {
    state_->readers->interrupt();
}
void Store::send_writer_stop() const {
    (void)state_->channel->send(WriterMessage::stop());
}
bool Store::writer_finished() const {
    return state_->writer_finished->load();
}
bool Store::background_worker_finished() const {
    return state_->background.finished();
}

void Store::join_writer() const {
    std::lock_guard lock(state_->writer_mutex);
    if (state_->writer.joinable()) state_->writer.join();
}

void Store::join_background_worker() const {
    state_->background.join();
}

void submit_raw(const Store& store, RawTask task) {
    // A task sent back is dropped unrun; its own reply closes with it.
    (void)store.send(WriterMessage::make_raw(std::move(task)));
}

namespace read {

Expected<ReaderConn> acquire_reader(const Store& store) {
    return store.readers().acquire();
}
void close_readers(const Store& store) {
    store.close_readers();
}
void interrupt_readers(const Store& store) {
    store.interrupt_readers();
}

Expected<std::int64_t> pragma_value(ReaderConn& reader, std::string_view name) {
    auto stmt = reader->prepare("PRAGMA " + std::string(name));
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(sqlite_error("no row"));
    const std::string text = stmt->text(0);
    auto bad = [&] {
        return fail(CoreError::internal("PRAGMA " + std::string(name) + " = " + text));
    };
    if (!stmt->is_null(0)) {
        std::size_t i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i == text.size()) return bad();
        std::uint64_t magnitude = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return bad();
            const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return bad();
            magnitude = magnitude * 10 + digit;
        }
        const std::uint64_t limit =
            negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                     : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (magnitude > limit) return bad();
        if (negative) return static_cast<std::int64_t>(0 - magnitude);
        return static_cast<std::int64_t>(magnitude);
    }
    return bad();
}

std::optional<char32_t> first_character(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || text.size() < static_cast<std::size_t>(extra) + 1) return std::nullopt;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

namespace {

Expected<MailboxRow> map_mailbox_row(const Statement& s) {
    MailboxRow row;
    auto id = row::integer(s, 0);
    if (!id) return fail(std::move(id.error()));
    auto account = row::integer(s, 1);
    if (!account) return fail(std::move(account.error()));
    auto path = row::text(s, 2);
    if (!path) return fail(std::move(path.error()));
    auto delimiter = row::optional_text(s, 3);
    if (!delimiter) return fail(std::move(delimiter.error()));
    auto role = row::optional_text(s, 4);
    if (!role) return fail(std::move(role.error()));
    std::int64_t ints[3];
    for (int i = 0; i < 3; ++i) {
        auto v = row::integer(s, 5 + i);
        if (!v) return fail(std::move(v.error()));
        ints[i] = *v;
    }
    std::optional<std::int64_t> opts[3];
    for (int i = 0; i < 3; ++i) {
        auto v = row::optional_integer(s, 8 + i);
        if (!v) return fail(std::move(v.error()));
        opts[i] = *v;
    }
    auto state = row::integer(s, 11);
    if (!state) return fail(std::move(state.error()));
    auto order = row::optional_integer(s, 12);
    if (!order) return fail(std::move(order.error()));
    auto server_name = row::text(s, 13);
    if (!server_name) return fail(std::move(server_name.error()));
    row.id = *id;
    row.account_id = *account;
    row.path = std::move(*path);
    if (*delimiter) row.delimiter = first_character(**delimiter);
    row.role = *role ? role_code(**role) : kNoRole;
    row.subscribed = row::flag(ints[0]);
    row.total_count = row::low32(ints[1]);
    row.unread_count = row::low32(ints[2]);
    if (opts[0]) row.uidvalidity = row::low32(*opts[0]);
    if (opts[1]) row.uidnext = row::low32(*opts[1]);
    row.highestmodseq = opts[2];
    row.server_pending = *state == 1 || *state == 2;
    row.deleting = *state == 3;
    row.sort_order = *order;
    row.server_name = std::move(*server_name);
    return row;
}

}  // namespace

Expected<std::vector<MailboxRow>> mailboxes(const Store& store,
                                            std::optional<std::int64_t> account) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<MailboxRow>> {
        auto stmt = c.cached(
            "SELECT id, account_id, path, delimiter, role, is_subscribed, total_count, "
            "unread_count, uidvalidity, uidnext, highestmodseq, server_state, sort_order, "
            "coalesce(server_name, CASE WHEN server_state = 2 THEN server_path END, path) FROM "
            "mailbox WHERE ?1 IS NULL OR account_id = ?1 ORDER BY account_id, path");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, account);
        return row::collect_rows(**stmt, map_mailbox_row);
    });
}

}  // namespace read

Expected<std::uint64_t> view_row_count(const Store& store, std::int64_t view_id) {
    auto registry = store.views().get();
    std::optional<std::uint64_t> count;
    if (registry) count = registry->row_count(view_id);
    if (!count) return fail(ErrorCode::NotFound, "view " + std::to_string(view_id));
    return *count;
}

namespace cleanup {

std::uint64_t reclaimable_bytes(std::span<const PackUsage> packs, bool sealed, int mode) {
    constexpr std::uint64_t kMinDead = 1'048'576;
    std::uint64_t total = 0;
    for (const PackUsage& p : packs) {
        if (p.sealed != sealed) continue;
        const std::uint64_t dead = p.live_bytes > p.file_size ? 0 : p.file_size - p.live_bytes;
        // dead * 4 without overflow: from 2^62 on it always exceeds the size.
        const bool quarter = dead >= (std::uint64_t{1} << 62) || dead * 4 >= p.file_size;
        const bool some_live_missing = p.live_bytes < p.file_size;
        bool chosen = false;
        switch (mode) {
            case 0:
                chosen = dead >= kMinDead && quarter;
                break;
            case 1:
                chosen = dead >= kMinDead || (some_live_missing && quarter);
                break;
            case 2:
                chosen = some_live_missing;
                break;
            default:
                chosen = false;
        }
        if (chosen) total += dead;
    }
    return total;
}

}  // namespace cleanup

}  // namespace fm::store

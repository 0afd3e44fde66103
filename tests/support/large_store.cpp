#include "support/large_store.h"

#include <deque>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include "store/change_set.h"
#include "store/ops/fetched_batch.h"
#include "store/ops/insert_message.h"
#include "store/ops/mailboxes.h"
#include "store/ops/membership.h"
#include "store/accounts.h"
#include "store/folder_jobs.h"
#include "store/folder_list.h"
#include "store/local_folders.h"
#include "store/read_frame.h"
#include "store/row_read.h"

namespace fm::testing {

using store::Connection;
using store::FetchedHeader;
using store::JobStep;
using store::WriteCtx;

namespace {

constexpr std::string_view kMarkerName = "large-store-shape.txt";
constexpr std::int64_t kFirstDate = 1'600'000'000;
constexpr std::int64_t kSenders = 500;

namespace role = store::mailbox_role;
namespace flag = store::message_flag;

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// One writer job running `body`; the writer's lookup caches are loaded
// again afterwards when `reload` is set (rows written as plain SQL).
Expected<void> run_job(const store::Store& store, bool reload, std::function<Expected<void>(WriteCtx&)> body) {
    auto r = store::wait_reply_blocking(store::submit_job<std::monostate>(
        store, store::Durability::normal(), false,
        [body = std::move(body), reload](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (auto b = body(ctx); !b) return pass(b);
            if (reload) {
                auto caches = store::load_writer_caches(ctx.conn);
                if (!caches) return pass(caches);
                ctx.caches = std::move(*caches);
            }
            return JobStep<std::monostate>::done({});
        }));
    if (!r) return pass(r);
    return {};
}

Expected<void> exec(Connection& conn, const std::string& sql) {
    if (auto r = conn.exec(sql); !r) return pass(r);
    return {};
}

// The fixture's folders: account, path, role and where the layout keeps
// the id.
struct Folder {
    int account;  // 1 the IMAP account, 2 the Gmail account, 3 the local account
    const char* path;
    std::optional<std::uint8_t> role;
    std::int64_t* id;
};

std::vector<Folder> folder_table(LargeStoreLayout& out) {
    out.gmail_labels.assign(2, 0);
    return {
        {1, "INBOX", role::kInbox, &out.inbox},         {1, "Sent", role::kSent, &out.sent},
        {1, "Drafts", role::kDrafts, &out.drafts},      {1, "Trash", role::kTrash, &out.trash},
        {1, "Junk", role::kJunk, &out.junk},            {1, "Archive", role::kArchive, &out.archive},
        {1, "Projects", std::nullopt, &out.folder},     {2, "INBOX", role::kInbox, &out.gmail_inbox},
        {2, "[Gmail]/All Mail", role::kAll, &out.gmail_all},
        {2, "[Gmail]/Sent Mail", role::kSent, &out.gmail_sent},
        {2, "[Gmail]/Drafts", role::kDrafts, &out.gmail_drafts},
        {2, "Work", std::nullopt, &out.gmail_labels[0]}, {2, "Family", std::nullopt, &out.gmail_labels[1]},
        {3, "Saved", std::nullopt, &out.local_folder},
    };
}

// What the fixture does to a stored message after its batch.
struct Marks {
    bool snooze = false;
    bool reminder = false;
    bool invoice = false;
};

class Builder {
  public:
    Builder(const store::Store& store, const LargeStoreShape& shape)
        : store_(store), shape_(shape), rng_(shape.seed) {}

    Expected<LargeStoreLayout> run() {
        if (auto r = accounts(); !r) return pass(r);
        if (auto r = folders(); !r) return pass(r);
        if (auto r = fetch_all(); !r) return pass(r);
        if (auto r = local_mail(); !r) return pass(r);
        if (auto r = drafts(); !r) return pass(r);
        if (auto r = marks(); !r) return pass(r);
        auto n = store::read::with_reader(store_, [](Connection& c) {
            return store::row::single_integer(c, "SELECT count(*) FROM message");
        });
        if (!n) return pass(n);
        out_.messages = *n;
        return out_;
    }

  private:
    bool chance(std::uint32_t per_mille) { return rng_() % 1000 < per_mille; }
    std::int64_t pick(std::int64_t n) { return static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(n)); }

    // The two mail accounts with their default identities, the Gmail
    // account's label model (and its switch), through the account writers.
    Expected<void> accounts() {
        const std::pair<const char*, const char*> accounts[] = {{"Work", "me@fixture.example"},
                                                                {"Gmail", "me@gmail.example"}};
        std::int64_t* ids[] = {&out_.imap_account, &out_.gmail_account};
        for (std::size_t i = 0; i < 2; ++i) {
            store::AccountRecord record;
            record.display_name = accounts[i].first;
            record.address = accounts[i].second;
            record.sender_name = "Me";
            record.offline_window_days = 730;
            record.in_unified = true;
            auto id = store::wait_reply_blocking(store::upsert_account(store_, std::move(record)));
            if (!id) return pass(id);
            *ids[i] = *id;
        }
        if (auto r = store::wait_reply_blocking(store::submit_folder_model(store_, out_.gmail_account, 1)); !r)
            return pass(r);
        if (!shape_.gmail_enabled) {
            auto r = store::wait_reply_blocking(store::set_account_enabled(store_, out_.gmail_account, false));
            if (!r) return pass(r);
        }
        return {};
    }

    // The folder listings of both mail accounts as the sync engine records
    // them, and the local folder (which creates the local account).
    Expected<void> folders() {
        const std::vector<Folder> table = folder_table(out_);
        for (const std::int64_t account : {out_.imap_account, out_.gmail_account}) {
            std::vector<store::ListedFolder> listed;
            std::vector<std::int64_t*> into;
            for (const Folder& f : table) {
                if (f.account != (account == out_.imap_account ? 1 : 2)) continue;
                store::ListedFolder spec;
                spec.path = f.path;
                spec.delimiter = U'/';
                spec.role = f.role;
                spec.server_name = std::string(f.path);
                listed.push_back(std::move(spec));
                into.push_back(f.id);
            }
            auto ids = store::wait_reply_blocking(store::record_folder_list(store_, account, std::move(listed)));
            if (!ids) return pass(ids);
            if (ids->size() != into.size()) return fail(CoreError::internal("folder list skipped a folder"));
            for (std::size_t i = 0; i < into.size(); ++i) *into[i] = (*ids)[i];
        }
        for (const Folder& f : table) {
            if (f.account != 3) continue;
            auto id = store::wait_reply_blocking(store::create_local_folder(store_, std::nullopt, f.path));
            if (!id) return pass(id);
            *f.id = *id;
        }
        auto local = store::read::with_reader(store_, [](Connection& c) {
            return store::row::single_integer(c, "SELECT id FROM account WHERE kind = 1 ORDER BY id LIMIT 1");
        });
        if (!local) return pass(local);
        out_.local_account = *local;
        return {};
    }

    // A fetched header with the shape's marks; `thread_of` holds the message
    // id texts of earlier messages of the account for replies.
    FetchedHeader header(std::int64_t account, bool from_me, std::vector<std::string>& earlier, Marks& marks,
                         bool inbox) {
        FetchedHeader h;
        const std::int64_t n = ++serial_;
        if (!chance(shape_.equal_date_share)) date_ += 1 + pick(120);
        h.date = date_;
        h.received = date_;
        h.message_id = "<m" + std::to_string(n) + "@fixture.example>";
        h.subject = "Subject " + std::to_string(n);
        if (!earlier.empty() && chance(shape_.conversation_share)) {
            const std::string& parent = earlier[static_cast<std::size_t>(pick(static_cast<std::int64_t>(earlier.size())))];
            h.in_reply_to = parent;
            h.references = {parent};
            h.subject = "Re: " + parent.substr(2, parent.find('@') - 2);
        }
        if (earlier.size() < 4'096) {
            earlier.push_back(*h.message_id);
        } else {
            earlier[static_cast<std::size_t>(pick(4'096))] = *h.message_id;
        }
        const std::int64_t sender = pick(kSenders);
        const std::string me = account == out_.gmail_account ? "me@gmail.example" : "me@fixture.example";
        const store::MessageAddress other{"Sender " + std::to_string(sender),
                                          "s" + std::to_string(sender) + "@d" + std::to_string(sender % 37) +
                                              ".example"};
        h.from = from_me ? store::MessageAddress{"Me", me} : other;
        h.to = {from_me ? other : store::MessageAddress{"Me", me}};
        h.snippet = "Snippet of message " + std::to_string(n);
        h.size = static_cast<std::uint32_t>(2'000 + pick(40'000));
        if (chance(shape_.read_share) || from_me) h.flags |= flag::kSeen;
        if (chance(shape_.flagged_share)) h.flags |= flag::kFlagged;
        if (chance(shape_.deleted_share)) h.flags |= flag::kDeleted;
        if (inbox && chance(shape_.spam_review_share)) h.spam_band = 1;
        if (account == out_.gmail_account) {
            h.gm_msgid = static_cast<std::uint64_t>(n);
            h.gm_thrid = static_cast<std::uint64_t>(n);
        }
        marks.snooze = chance(shape_.snoozed_share);
        marks.reminder = chance(shape_.reminder_share);
        marks.invoice = chance(shape_.invoice_share);
        return h;
    }

    // Sends the batch; keeps at most a few in flight so the writer never waits.
    Expected<void> send(std::int64_t folder, std::vector<FetchedHeader> headers, std::vector<Marks> marks) {
        store::FetchedBatch batch;
        batch.folder_id = folder;
        batch.messages = std::move(headers);
        batch.new_mail = false;
        flight_.push_back({store::ops::store_fetched_batch(store_, std::move(batch)), std::move(marks)});
        return flight_.size() > 3 ? settle_one() : Expected<void>{};
    }

    Expected<void> settle_one() {
        auto [rx, marks] = std::move(flight_.front());
        flight_.pop_front();
        auto result = store::wait_reply_blocking(std::move(rx));
        if (!result) return pass(result);
        for (std::size_t i = 0; i < result->stored_ids.size() && i < marks.size(); ++i) {
            const std::int64_t id = result->stored_ids[i];
            if (marks[i].snooze) snooze_.push_back(id);
            if (marks[i].reminder) remind_.push_back(id);
            if (marks[i].invoice) invoice_.push_back(id);
        }
        return {};
    }

    Expected<void> fetch_folder(std::int64_t folder, std::int64_t account, std::int64_t count, bool from_me,
                                bool inbox, std::vector<std::string>& earlier,
                                std::optional<std::vector<std::int64_t>> labels = std::nullopt) {
        std::uint32_t& uid = uids_[folder];
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t n = std::min(shape_.batch, count - done);
            std::vector<FetchedHeader> headers;
            std::vector<Marks> marks(static_cast<std::size_t>(n));
            headers.reserve(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) {
                FetchedHeader h = header(account, from_me, earlier, marks[static_cast<std::size_t>(i)], inbox);
                h.uid = ++uid;
                if (labels) {
                    // Gmail: every message in All Mail, with one to three labels.
                    std::vector<std::int64_t> set;
                    if (chance(600)) set.push_back(out_.gmail_inbox);
                    if (chance(300)) set.push_back(out_.gmail_labels[0]);
                    if (chance(200)) set.push_back(out_.gmail_labels[1]);
                    if (set.empty() || chance(50)) set.push_back(out_.gmail_sent);
                    h.labels = std::move(set);
                }
                headers.push_back(std::move(h));
            }
            if (auto r = send(folder, std::move(headers), std::move(marks)); !r) return r;
            done += n;
        }
        return {};
    }

    Expected<void> fetch_all() {
        std::vector<std::string> work, gmail;
        if (auto r = fetch_folder(out_.inbox, out_.imap_account, shape_.inbox, false, true, work); !r) return r;
        const std::int64_t per = shape_.folders / 5;
        const std::pair<std::int64_t, bool> others[] = {
            {out_.sent, true}, {out_.archive, false}, {out_.trash, false}, {out_.junk, false}, {out_.folder, false}};
        for (std::size_t k = 0; k < std::size(others); ++k) {
            const std::int64_t n = k + 1 == std::size(others) ? shape_.folders - per * 4 : per;
            if (auto r = fetch_folder(others[k].first, out_.imap_account, n, others[k].second, false, work); !r)
                return r;
        }
        if (auto r = fetch_folder(out_.gmail_all, out_.gmail_account, shape_.gmail, false, false, gmail,
                                  std::vector<std::int64_t>{});
            !r)
            return r;
        // Server copies of drafts: half of the drafts.
        std::vector<std::string> none;
        std::vector<FetchedHeader> copies;
        for (std::int64_t i = 0; i < shape_.drafts / 2; ++i) {
            Marks unused;
            FetchedHeader h = header(out_.imap_account, true, none, unused, false);
            h.message_id = draft_header(i);
            h.flags = flag::kSeen | flag::kDraft;
            h.uid = static_cast<std::uint32_t>(i + 1);
            copies.push_back(std::move(h));
        }
        if (!copies.empty()) {
            if (auto r = send(out_.drafts, std::move(copies), {}); !r) return r;
        }
        while (!flight_.empty()) {
            if (auto r = settle_one(); !r) return r;
        }
        return {};
    }

    static std::string draft_header(std::int64_t i) { return "<draft" + std::to_string(i) + "@fixture.example>"; }

    Expected<void> local_mail() {
        std::vector<std::string> earlier;
        for (std::int64_t done = 0; done < shape_.local;) {
            const std::int64_t n = std::min(shape_.batch, shape_.local - done);
            std::vector<FetchedHeader> headers;
            for (std::int64_t i = 0; i < n; ++i) {
                Marks unused;
                headers.push_back(header(out_.local_account, false, earlier, unused, false));
            }
            const std::int64_t folder = out_.local_folder, account = out_.local_account;
            auto r = run_job(store_, false, [&headers, folder, account](WriteCtx& ctx) -> Expected<void> {
                for (const FetchedHeader& h : headers) {
                    auto meta = store::ops::insert_message(ctx, account, h);
                    if (!meta) return pass(meta);
                    if (auto m = store::ops::upsert_membership(ctx, *meta, folder, std::nullopt, std::nullopt,
                                                               store::membership_state::kSettled, false);
                        !m)
                        return m;
                }
                return {};
            });
            if (!r) return r;
            done += n;
        }
        return {};
    }

    // Local drafts: the first quarter replace their server copy, the second
    // quarter are new; every tenth copy without a local draft waits for its
    // server deletion; a few are queued for sending (outside the drafts list).
    Expected<void> drafts() {
        const std::int64_t copies = shape_.drafts / 2;
        const std::int64_t local = shape_.drafts - copies;
        std::ostringstream sql;
        std::int64_t rows = 0, deletions = 0;
        for (std::int64_t i = 0; i < local; ++i) {
            const std::string hdr = i < local / 2 ? draft_header(i) : draft_header(copies + i);
            const std::int64_t outbox = i % 50 == 49 ? 1 : 0;
            sql << (rows++ == 0 ? "INSERT INTO draft (account_id, identity_id, subject, message_id_hdr, "
                                  "created_at, updated_at, outbox_state) VALUES "
                                : ", ")
                << "(" << out_.imap_account << ", (SELECT id FROM identity WHERE account_id = " << out_.imap_account
                << " AND is_default = 1), 'Draft " << i << "', '" << hdr << "', " << kFirstDate << ", " << (kFirstDate + i * 30)
                << ", " << outbox << ")";
        }
        if (rows > 0) sql << ";\n";
        for (std::int64_t i = local / 2; i < copies; i += 10) {
            sql << (deletions++ == 0 ? "INSERT INTO draft_server_delete (account_id, mailbox_id, uid, "
                                       "message_id_hdr, created_at) VALUES "
                                     : ", ")
                << "(" << out_.imap_account << ", " << out_.drafts << ", " << (i + 1) << ", '" << draft_header(i) << "', " << kFirstDate << ")";
        }
        if (deletions > 0) sql << ";\n";
        out_.local_drafts = rows;
        out_.server_deletions = deletions;
        if (rows + deletions == 0) return {};
        const std::string text = sql.str();
        return run_job(store_, true, [&text](WriteCtx& ctx) { return exec(ctx.conn, text); });
    }

    Expected<void> marks() {
        // Snoozes through the writer, in jobs of 5,000.
        for (std::size_t at = 0; at < snooze_.size(); at += 5'000) {
            const std::span<const std::int64_t> part(snooze_.data() + at, std::min<std::size_t>(5'000, snooze_.size() - at));
            auto r = run_job(store_, false, [part](WriteCtx& ctx) -> Expected<void> {
                for (const std::int64_t id : part) {
                    auto meta = store::load_message_meta(ctx.conn, id);
                    if (!meta) return pass(meta);
                    if (!*meta) continue;
                    if (auto s = store::ops::set_snooze(ctx, **meta, (*meta)->date + 86'400 * (1 + id % 30)); !s)
                        return s;
                }
                return {};
            });
            if (!r) return r;
        }
        out_.snoozed = static_cast<std::int64_t>(snooze_.size());
        // Reminders (half of them fired) and invoices (review, listed and
        // decided), as the schema stores them.
        std::ostringstream sql;
        for (std::size_t i = 0; i < remind_.size(); ++i) {
            sql << (i == 0 ? "INSERT OR IGNORE INTO reminder (message_id, due, state, created_at) VALUES " : ", ")
                << "(" << remind_[i] << ", " << (kFirstDate + remind_[i] * 60) << ", " << (i % 2) << ", " << kFirstDate
                << ")";
        }
        if (!remind_.empty()) sql << ";\n";
        for (std::size_t i = 0; i < invoice_.size(); ++i) {
            const int kind = i % 4 == 1 ? 2 : 1;
            const int state = i % 4 == 3 ? 1 : 0;
            sql << "INSERT OR IGNORE INTO invoice (message_id, account_id, kind, score, day, state) SELECT id, "
                   "account_id, "
                << kind << ", 0.9, date / 86400, " << state << " FROM message WHERE id = " << invoice_[i] << ";\n";
        }
        out_.reminders = static_cast<std::int64_t>(remind_.size());
        out_.invoices = static_cast<std::int64_t>(invoice_.size());
        const std::string text = sql.str();
        if (text.empty()) return {};
        return run_job(store_, true, [&text](WriteCtx& ctx) { return exec(ctx.conn, text); });
    }

    const store::Store& store_;
    const LargeStoreShape& shape_;
    std::mt19937_64 rng_;
    LargeStoreLayout out_;
    std::int64_t serial_ = 0;
    std::int64_t date_ = kFirstDate;
    std::unordered_map<std::int64_t, std::uint32_t> uids_;
    std::deque<std::pair<store::ReplyReceiver<store::FetchedBatchResult>, std::vector<Marks>>> flight_;
    std::vector<std::int64_t> snooze_, remind_, invoice_;
};

std::string describe(const LargeStoreShape& s) {
    std::ostringstream o;
    // The leading version changes whenever the fixture writes something else
    // for the same shape, so stores built by an older fixture are rebuilt.
    o << "v2 " << s.inbox << ' ' << s.folders << ' ' << s.gmail << ' ' << s.local << ' ' << s.drafts << ' ' << s.seed
      << ' ' << s.conversation_share << ' ' << s.read_share << ' ' << s.flagged_share << ' ' << s.deleted_share << ' '
      << s.snoozed_share << ' ' << s.spam_review_share << ' ' << s.invoice_share << ' ' << s.reminder_share << ' '
      << s.equal_date_share << ' ' << s.gmail_enabled << ' ' << s.batch << '\n';
    return o.str();
}

// The layout of a store built earlier: ids by account and path, counts by
// table.
Expected<LargeStoreLayout> read_layout(const store::Store& store) {
    return store::read::with_reader(store, [](Connection& c) -> Expected<LargeStoreLayout> {
        LargeStoreLayout out;
        // Account ids, then row counts: one integer each.
        const std::pair<const char*, std::int64_t*> integers[] = {
            {"SELECT id FROM account WHERE kind = 0 AND address = 'me@fixture.example'", &out.imap_account},
            {"SELECT id FROM account WHERE kind = 0 AND address = 'me@gmail.example'", &out.gmail_account},
            {"SELECT id FROM account WHERE kind = 1 ORDER BY id LIMIT 1", &out.local_account},
            {"SELECT count(*) FROM message", &out.messages},
            {"SELECT count(*) FROM message WHERE snoozed_until IS NOT NULL", &out.snoozed},
            {"SELECT count(*) FROM draft", &out.local_drafts},
            {"SELECT count(*) FROM draft_server_delete", &out.server_deletions},
            {"SELECT count(*) FROM reminder", &out.reminders},
            {"SELECT count(*) FROM invoice", &out.invoices},
        };
        for (const auto& [sql, into] : integers) {
            auto v = store::row::single_integer(c, sql);
            if (!v) return pass(v);
            *into = *v;
        }
        const std::int64_t account_ids[] = {0, out.imap_account, out.gmail_account, out.local_account};
        for (const Folder& f : folder_table(out)) {
            auto st = c.cached("SELECT id FROM mailbox WHERE account_id = ?1 AND path = ?2");
            if (!st) return pass(st);
            (*st)->bind(1, account_ids[f.account]).bind(2, std::string_view(f.path));
            auto ids = store::row::collect_rows(**st, store::row::integer_row);
            if (!ids) return pass(ids);
            if (ids->empty()) return fail(CoreError(ErrorCode::NotFound, std::string("mailbox ") + f.path));
            *f.id = ids->front();
        }
        return out;
    });
}

}  // namespace

LargeStoreShape LargeStoreShape::one_mailbox(std::int64_t n) {
    LargeStoreShape s;
    s.inbox = n;
    s.folders = s.gmail = s.local = s.drafts = 0;
    s.batch = 5'000;
    return s;
}

Expected<LargeStoreLayout> fill_large_store(const store::Store& store, const LargeStoreShape& shape) {
    return Builder(store, shape).run();
}

Expected<store::Store> open_large_store(const std::filesystem::path& directory, const LargeStoreShape& shape,
                                        LargeStoreLayout* layout) {
    const std::string want = describe(shape);
    const auto marker = directory / kMarkerName;
    std::string have;
    if (std::ifstream in(marker); in) have.assign(std::istreambuf_iterator<char>(in), {});
    const bool reuse = have == want;
    if (!reuse) {
        std::error_code ec;
        std::filesystem::remove_all(directory, ec);
        std::filesystem::create_directories(directory, ec);
        if (ec) return fail(CoreError::io(ec.message()));
    }
    auto store = store::Store::open(directory, nullptr);
    if (!store) return pass(store);
    if (!reuse) {
        auto built = fill_large_store(*store, shape);
        if (!built) return pass(built);
        std::ofstream out(marker, std::ios::trunc);
        out << want;
        if (!out) return fail(CoreError::io("cannot write " + marker.string()));
        if (layout != nullptr) *layout = std::move(*built);
        return store;
    }
    if (layout != nullptr) {
        auto known = read_layout(*store);
        if (!known) return pass(known);
        *layout = std::move(*known);
    }
    return store;
}

}  // namespace fm::testing

#include "store/conversion.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "store/job_wait_internal.h"
#include "store/store_files.h"
#include "store/writer_connection.h"

namespace fm::store {
namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

int stop_progress(void* arg) {
    return static_cast<const Store*>(arg)->stop_requested() ? 1 : 0;
}

class ConversionJob {
  public:
    ConversionJob(const Store& store, std::shared_ptr<const DatabaseKey> target,
                  ConversionObserver observer)
        : store_(store),
          target_(std::move(target)),
          observer_(std::move(observer)),
          db_path_(store.database_path()),
          store_dir_(store.directory()),
          target_path_(conversion_database_path(store_dir_)) {}

    Expected<void> run(Connection& w) {
        previous_ = store_.database_key();
        if ((!previous_ && !target_) || (previous_ && target_ && previous_->same_key(*target_)))
            return {};
        auto result = convert(w);
        probe_final_state();
        return result;
    }

  private:
    void tell(ConversionStep step) {
        if (observer_) observer_(step);
    }

    Expected<void> convert(Connection& w) {
        if (store_.stop_requested()) return fail(writer_stopped_error());
        (void)remove_conversion_leftovers(store_dir_);
        if (auto r = checkpoint_until_empty(w, store_.stop_flag()); !r) return r;
        tell(ConversionStep::WalEmptied);

        const std::string target_text = target_path_.string();
        if (!valid_utf8(target_text))
            return fail(CoreError::internal("database path is not UTF-8"));
        auto version = w.query_int("PRAGMA user_version");
        if (!version) return fail(std::move(version.error()));
        if (auto r = attach(w, target_text); !r) return r;

        auto exported = export_into_target(w, *version);
        if (!exported) {
            (void)remove_conversion_leftovers(store_dir_);
            return exported;
        }
        tell(ConversionStep::Exported);
        if (auto r = fsync_path(target_path_); !r) return r;
        tell(ConversionStep::TargetSynced);
        if (store_.stop_requested()) {
            (void)remove_conversion_leftovers(store_dir_);
            return fail(writer_stopped_error());
        }
        if (auto r = release_writer(w); !r) return r;
        tell(ConversionStep::WriterReleased);
        return install(w);
    }

    Expected<void> attach(Connection& w, const std::string& target_text) {
        auto stmt = w.prepare("ATTACH DATABASE ?1 AS convert KEY ?2");
        if (!stmt) return fail(std::move(stmt.error()));
        stmt->bind(1, std::string_view(target_text));
        // An empty text, not NULL: NULL would make SQLCipher reuse the main key.
        stmt->bind(2, target_ ? std::string_view(target_->text()) : std::string_view());
        if (auto r = stmt->run(); !r) return fail(std::move(r.error()));
        return {};
    }

    // Steps 7 to 13: hook, auto-vacuum, export, user version, unhook,
    // rollback on failure, detach.
    Expected<void> export_into_target(Connection& w, std::int64_t version) {
        sqlite3_progress_handler(w.raw(), 1000, stop_progress,
                                 const_cast<void*>(static_cast<const void*>(&store_)));
        Expected<void> result = w.exec("PRAGMA convert.auto_vacuum = INCREMENTAL;");
        if (result) {
            auto stmt = w.prepare("SELECT sqlcipher_export('convert')");
            if (!stmt) {
                result = fail(std::move(stmt.error()));
            } else if (auto row = stmt->step(); !row) {
                result = fail(std::move(row.error()));
            }
        }
        if (result) result = w.exec("PRAGMA convert.user_version = " + std::to_string(version));
        const bool interrupted = !result && (w.error_code() & 0xff) == SQLITE_INTERRUPT;
        sqlite3_progress_handler(w.raw(), 0, nullptr, nullptr);
        if (!result) (void)w.exec("ROLLBACK");
        auto detached = w.exec("DETACH DATABASE convert");
        if (result && !detached) result = std::move(detached);
        if (!result && (interrupted || store_.stop_requested()))
            return fail(writer_stopped_error());
        return result;
    }

    Expected<void> release_writer(Connection& w) {
        auto placeholder = Connection::open(":memory:", OpenFlags::kReadWrite | OpenFlags::kCreate |
                                                            OpenFlags::kUri | OpenFlags::kNoMutex);
        if (!placeholder) return fail(std::move(placeholder.error()));
        Connection old = std::exchange(w, std::move(*placeholder));
        old.close();
        return {};
    }

    Expected<void> install(Connection& w) {
        bool renamed = false;
        Expected<void> files = {};
        store_.readers().swap_file_and_key(
            [&] {
                std::error_code ec;
                std::filesystem::rename(target_path_, db_path_, ec);
                if (ec) {
                    files = fail(io_error(ec.message()));
                    return;
                }
                renamed = true;
                tell(ConversionStep::Renamed);
                for (const char* side : {"-wal", "-shm"}) {
                    auto p = db_path_;
                    p += side;
                    if (auto r = remove_file_if_exists(p); !r) {
                        files = std::move(r);
                        return;
                    }
                }
                tell(ConversionStep::SideFilesRemoved);
                const auto dir = db_path_.has_parent_path() ? db_path_.parent_path()
                                                            : std::filesystem::path(".");
                files = fsync_path(dir);
                if (files) tell(ConversionStep::DirectorySynced);
            },
            target_);
        if (files) {
            auto reopened = configure_writer(db_path_, target_.get());
            if (!reopened) return fail(std::move(reopened.error()));
            w = std::move(*reopened);
            tell(ConversionStep::WriterReopened);
            return {};
        }
        const auto key = renamed ? target_ : previous_;
        store_.readers().install_key(key);
        auto reopened = configure_writer(db_path_, key.get());
        if (!reopened) return fail(std::move(reopened.error()));
        w = std::move(*reopened);
        return files;
    }

    // The slot always ends up telling the truth about the file.
    void probe_final_state() {
        auto encrypted = lacks_plain_sqlite_header(db_path_);
        if (!encrypted) return;
        if (*encrypted) {
            store_.set_database_key(target_ ? target_ : previous_);
        } else {
            store_.set_database_key(nullptr);
        }
    }

    const Store& store_;
    std::shared_ptr<const DatabaseKey> target_;
    std::shared_ptr<const DatabaseKey> previous_;
    ConversionObserver observer_;
    const std::filesystem::path db_path_;
    const std::filesystem::path store_dir_;
    const std::filesystem::path target_path_;
};

}  // namespace

Expected<void> switch_database_key(const Store& store, std::shared_ptr<const DatabaseKey> target,
                                   ConversionObserver observer) {
    // The caller's Store outlives the blocking wait, and with it this job.
    auto job = std::make_shared<ConversionJob>(store, std::move(target), std::move(observer));
    auto r = internal::run_raw_blocking<std::monostate>(
        store, [job](Connection& w) -> Expected<std::monostate> {
            if (auto v = job->run(w); !v) return fail(std::move(v.error()));
            return std::monostate{};
        });
    if (!r) return fail(std::move(r.error()));
    return {};
}

}  // namespace fm::store

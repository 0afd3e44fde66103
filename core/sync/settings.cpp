#include "sync/settings.h"

namespace fm::sync {

SyncSettings default_sync_settings() {
    using std::chrono::seconds;
    SyncSettings s;
    s.graph.base_url = std::string(kDefaultGraphBaseUrl);
    s.graph.connect_limit = seconds(15);
    s.graph.request_limit = seconds(120);
    s.default_sync_interval = seconds(300);
    s.reconnect_backoff_base = seconds(1);
    s.reconnect_backoff_max = seconds(300);
    s.imap_time_limit = seconds(60);
    s.outbox_interval = seconds(30);
    s.sent_refresh_delay = seconds(3);
    s.credentials_retry_pause = seconds(300);
    s.lifecycle_wait_limit = seconds(10);
    s.smtp_connect_limit = seconds(15);
    s.smtp_command_limit = seconds(60);
    s.smtp_data_limit = seconds(120);
    s.smtp_data_end_limit = seconds(600);
    s.body_batch_max_messages = 100;
    s.body_batch_max_bytes = 2'097'152;
    s.body_candidates_per_round = 2000;
    s.body_auto_max_size = 10'485'760;
    s.idle_switch = true;
    s.background_body_downloads = true;
    return s;
}

}  // namespace fm::sync

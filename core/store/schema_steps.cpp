// The 49 schema steps. Each script runs inside the step's own transaction.
// Steps 1 to 8 were written with plain CREATE statements; later steps use IF
// NOT EXISTS so that a database carrying objects from another release still
// migrates. Scripts are frozen once released: a database at version n has
// exactly run the scripts 1..n as written here.
//
// fm_lower() is our ICU lower-casing, registered on the writer connection:
// SQLite's lower() folds ASCII letters only.
#include "store/schema.h"

#include <array>

namespace fm::store {
namespace {

constexpr std::string_view kStep1 = R"sql(
CREATE TABLE account (
  id INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  display_name TEXT NOT NULL,
  color INTEGER NOT NULL DEFAULT 0,
  address TEXT NOT NULL,
  provider TEXT NOT NULL DEFAULT '',
  in_unified INTEGER NOT NULL DEFAULT 0,
  offline_window_days INTEGER NOT NULL DEFAULT 730,
  auth_kind INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE UNIQUE INDEX account_key ON account(kind, address);
CREATE TABLE account_server (
  account_id INTEGER PRIMARY KEY,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security INTEGER NOT NULL,
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL,
  smtp_security INTEGER NOT NULL,
  username TEXT NOT NULL,
  auth INTEGER NOT NULL);
CREATE TABLE identity (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  address TEXT NOT NULL,
  signature_id INTEGER,
  is_default INTEGER NOT NULL DEFAULT 0);
CREATE TABLE mailbox (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  path TEXT NOT NULL,
  delimiter TEXT,
  role TEXT,
  uidvalidity INTEGER,
  uidnext INTEGER,
  highestmodseq INTEGER,
  sync_state INTEGER NOT NULL DEFAULT 0,
  is_subscribed INTEGER NOT NULL DEFAULT 1,
  total_count INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX mailbox_path ON mailbox(account_id, path);
CREATE TABLE message (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  gm_msgid INTEGER,
  message_id_hdr TEXT,
  thread_id INTEGER NOT NULL,
  date INTEGER NOT NULL,
  from_addr TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  snippet TEXT NOT NULL DEFAULT '',
  flags INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  body_state INTEGER NOT NULL DEFAULT 0,
  blob_id INTEGER,
  index_state INTEGER NOT NULL DEFAULT 0,
  snoozed_until INTEGER,
  remind_at INTEGER,
  spam_score REAL,
  risk_level INTEGER NOT NULL DEFAULT 0,
  risk_reasons INTEGER NOT NULL DEFAULT 0,
  mailbox_count INTEGER NOT NULL DEFAULT 0);
CREATE INDEX message_date ON message(account_id, date DESC);
CREATE UNIQUE INDEX message_gm ON message(account_id, gm_msgid) WHERE gm_msgid IS NOT NULL;
CREATE INDEX message_hdr ON message(account_id, message_id_hdr) WHERE message_id_hdr IS NOT NULL;
CREATE INDEX message_blob ON message(blob_id) WHERE blob_id IS NOT NULL;
CREATE INDEX message_orphan ON message(account_id) WHERE mailbox_count = 0;
CREATE INDEX message_nobody ON message(account_id, date DESC) WHERE body_state = 0;
CREATE INDEX message_thread ON message(thread_id);
CREATE INDEX message_index_state ON message(index_state) WHERE index_state != 2;
CREATE TABLE message_mailbox (
  mailbox_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  uid INTEGER,
  modseq INTEGER,
  date INTEGER NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (mailbox_id, message_id)) WITHOUT ROWID;
CREATE UNIQUE INDEX mm_uid ON message_mailbox(mailbox_id, uid);
CREATE INDEX mm_message ON message_mailbox(message_id);
CREATE INDEX mm_view ON message_mailbox(mailbox_id, date DESC, message_id DESC) WHERE hidden = 0;
CREATE TABLE address (
  message_id INTEGER NOT NULL,
  role INTEGER NOT NULL,
  name TEXT NOT NULL,
  addr TEXT NOT NULL);
CREATE INDEX address_message ON address(message_id);
CREATE TABLE attachment (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL,
  part_id TEXT NOT NULL,
  filename TEXT,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0);
CREATE INDEX attachment_message ON attachment(message_id);
CREATE TABLE thread (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  last_date INTEGER NOT NULL DEFAULT 0,
  message_count INTEGER NOT NULL DEFAULT 0,
  gm_thrid INTEGER,
  subject_key TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX thread_gm ON thread(account_id, gm_thrid) WHERE gm_thrid IS NOT NULL;
CREATE INDEX thread_subject ON thread(account_id, subject_key, last_date) WHERE subject_key != '';
CREATE TABLE thread_ref (
  account_id INTEGER NOT NULL,
  message_id_hdr TEXT NOT NULL,
  thread_id INTEGER NOT NULL,
  PRIMARY KEY (account_id, message_id_hdr)) WITHOUT ROWID;
CREATE INDEX thread_ref_thread ON thread_ref(thread_id);
CREATE TABLE thread_mailbox (
  thread_id INTEGER NOT NULL,
  mailbox_id INTEGER NOT NULL,
  last_date INTEGER NOT NULL,
  message_count INTEGER NOT NULL,
  unread_count INTEGER NOT NULL,
  PRIMARY KEY (thread_id, mailbox_id)) WITHOUT ROWID;
CREATE INDEX thread_mailbox_date ON thread_mailbox(mailbox_id, last_date DESC);
CREATE TABLE pending_op (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  payload_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  not_before INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error_code INTEGER);
CREATE INDEX pending_op_account ON pending_op(account_id, id);
CREATE TABLE blob_small (
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL,
  raw_len INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE UNIQUE INDEX blob_small_hash ON blob_small(hash);
CREATE TABLE blob_pack (
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL,
  pack INTEGER NOT NULL,
  offset INTEGER NOT NULL,
  length INTEGER NOT NULL,
  raw_len INTEGER NOT NULL,
  created_at INTEGER NOT NULL);
CREATE UNIQUE INDEX blob_pack_hash ON blob_pack(hash);
CREATE INDEX blob_pack_pack ON blob_pack(pack);
CREATE TABLE saved_view (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  query TEXT NOT NULL,
  sort INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE contact_stat (
  addr TEXT PRIMARY KEY,
  sent_count INTEGER NOT NULL DEFAULT 0,
  received_count INTEGER NOT NULL DEFAULT 0,
  last_contact INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TABLE domain_seen (
  domain TEXT PRIMARY KEY,
  first_seen INTEGER NOT NULL,
  message_count INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TABLE trusted_domain (
  domain TEXT PRIMARY KEY,
  source INTEGER NOT NULL,
  created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE spam_weight (
  hash INTEGER PRIMARY KEY,
  weight REAL NOT NULL);
)sql";

constexpr std::string_view kStep2 = R"sql(
ALTER TABLE message_mailbox ADD COLUMN state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE mailbox ADD COLUMN server_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE account ADD COLUMN folder_model INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pending_op ADD COLUMN group_id INTEGER;
ALTER TABLE pending_op ADD COLUMN blocked_by INTEGER;
ALTER TABLE pending_op ADD COLUMN state INTEGER NOT NULL DEFAULT 0;
CREATE INDEX mm_arriving ON message_mailbox(mailbox_id) WHERE state = 2 AND uid IS NULL;
CREATE INDEX pending_op_group ON pending_op(group_id) WHERE group_id IS NOT NULL;
CREATE INDEX pending_op_blocked ON pending_op(blocked_by) WHERE blocked_by IS NOT NULL;
CREATE INDEX pending_op_running ON pending_op(state) WHERE state != 0;
CREATE TABLE pending_op_message (
  op_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  PRIMARY KEY (op_id, message_id)) WITHOUT ROWID;
CREATE INDEX pending_op_message_message ON pending_op_message(message_id);
CREATE TABLE pending_flag (
  op_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  mask INTEGER NOT NULL,
  PRIMARY KEY (op_id, message_id)) WITHOUT ROWID;
CREATE INDEX pending_flag_message ON pending_flag(message_id);
CREATE TABLE undo_log (
  group_id INTEGER PRIMARY KEY,
  created_at INTEGER NOT NULL,
  payload TEXT NOT NULL);
CREATE INDEX message_snoozed ON message(snoozed_until, id) WHERE snoozed_until IS NOT NULL;
)sql";

constexpr std::string_view kStep3 = R"sql(
DROP INDEX mm_arriving;
CREATE INDEX mm_arriving ON message_mailbox(mailbox_id) WHERE state != 0 AND uid IS NULL;
CREATE TABLE correspondent_domain (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  domain TEXT NOT NULL UNIQUE);
INSERT OR IGNORE INTO correspondent_domain(domain)
  SELECT DISTINCT fm_lower(substr(a.addr, instr(a.addr, '@') + 1))
  FROM address a
  JOIN message_mailbox mm ON mm.message_id = a.message_id
  JOIN mailbox b ON b.id = mm.mailbox_id
  WHERE b.role = 'sent' AND a.role IN (1, 2, 3)
    AND instr(a.addr, '@') > 0 AND instr(a.addr, '@') < length(a.addr)
  ORDER BY 1;
)sql";

constexpr std::string_view kStep4 = R"sql(
DROP INDEX message_index_state;
UPDATE message SET index_state = 0;
ALTER TABLE message ADD COLUMN index_gen INTEGER NOT NULL DEFAULT 0;
CREATE INDEX message_index_pending ON message(index_state) WHERE index_state = 0;
CREATE TABLE index_delete (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL);
CREATE INDEX index_delete_message ON index_delete(message_id);
CREATE TRIGGER message_index_delete AFTER DELETE ON message BEGIN
  INSERT INTO index_delete(message_id) VALUES (old.id);
END;
CREATE INDEX message_deleted ON message(flags) WHERE flags & 8 != 0;
CREATE INDEX mm_leaving ON message_mailbox(message_id) WHERE state = 1;
INSERT INTO contact_stat(addr, sent_count, received_count, last_contact)
  SELECT fm_lower(m.from_addr), 0, count(*), max(m.date)
  FROM message m
  WHERE m.from_addr != ''
    AND fm_lower(m.from_addr) NOT IN (
      SELECT fm_lower(address) FROM account WHERE address != ''
      UNION SELECT fm_lower(address) FROM identity WHERE address != '')
    AND NOT EXISTS (
      SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id
      WHERE mm.message_id = m.id AND b.role IN ('sent', 'drafts'))
  GROUP BY fm_lower(m.from_addr)
  ON CONFLICT(addr) DO UPDATE SET
    received_count = received_count + excluded.received_count,
    last_contact = max(last_contact, excluded.last_contact);
INSERT INTO contact_stat(addr, sent_count, received_count, last_contact)
  SELECT fm_lower(a.addr), count(DISTINCT a.message_id), 0, max(m.date)
  FROM address a JOIN message m ON m.id = a.message_id
  WHERE a.role IN (1, 2, 3) AND a.addr != ''
    AND EXISTS (
      SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id
      WHERE mm.message_id = a.message_id AND b.role = 'sent')
  GROUP BY fm_lower(a.addr)
  ON CONFLICT(addr) DO UPDATE SET
    sent_count = sent_count + excluded.sent_count,
    last_contact = max(last_contact, excluded.last_contact);
)sql";

constexpr std::string_view kStep5 = R"sql(
ALTER TABLE identity ADD COLUMN reply_to TEXT;
CREATE INDEX identity_account ON identity(account_id);
INSERT INTO identity(account_id, name, address, is_default)
  SELECT a.id, '', a.address, 1 FROM account a
  WHERE a.kind = 0 AND a.address != ''
    AND NOT EXISTS (SELECT 1 FROM identity i WHERE i.account_id = a.id);
UPDATE identity SET is_default = 0
  WHERE is_default = 1 AND id != (
    SELECT min(i2.id) FROM identity i2
    WHERE i2.account_id = identity.account_id AND i2.is_default = 1);
UPDATE identity SET is_default = 1
  WHERE id IN (SELECT min(id) FROM identity GROUP BY account_id HAVING max(is_default) = 0);
UPDATE identity SET signature_id = NULL;
CREATE TABLE signature (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  html TEXT NOT NULL,
  text TEXT NOT NULL);
CREATE TABLE draft (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  identity_id INTEGER NOT NULL,
  kind INTEGER NOT NULL DEFAULT 0,
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  html TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  quote_json TEXT,
  reply_to_message INTEGER,
  in_reply_to TEXT,
  references_hdr TEXT NOT NULL DEFAULT '',
  message_id_hdr TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  server_mailbox INTEGER,
  server_uid INTEGER,
  server_dirty INTEGER NOT NULL DEFAULT 0,
  server_due INTEGER,
  server_saved_at INTEGER,
  outbox_state INTEGER NOT NULL DEFAULT 0,
  send_at INTEGER,
  retry_at INTEGER,
  undo_until INTEGER,
  error_code INTEGER,
  attempts INTEGER NOT NULL DEFAULT 0,
  reminder_due INTEGER);
CREATE INDEX draft_outbox ON draft(outbox_state, send_at) WHERE outbox_state != 0;
CREATE INDEX draft_server_due ON draft(server_due) WHERE server_dirty = 1;
CREATE INDEX draft_hdr ON draft(account_id, message_id_hdr);
CREATE INDEX draft_updated ON draft(updated_at) WHERE outbox_state = 0;
CREATE TABLE draft_attachment (
  id INTEGER PRIMARY KEY,
  draft_id INTEGER NOT NULL,
  blob_id INTEGER NOT NULL,
  filename TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  content_id TEXT);
CREATE INDEX draft_attachment_draft ON draft_attachment(draft_id);
CREATE INDEX draft_attachment_blob ON draft_attachment(blob_id);
CREATE TABLE draft_server_delete (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  mailbox_id INTEGER NOT NULL,
  uid INTEGER,
  message_id_hdr TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX draft_server_delete_account ON draft_server_delete(account_id, id);
CREATE TABLE reminder (
  message_id INTEGER PRIMARY KEY,
  due INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE INDEX reminder_due ON reminder(state, due);
CREATE TABLE sent_local (
  message_id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  message_id_hdr TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX sent_local_hdr ON sent_local(account_id, message_id_hdr);
CREATE TRIGGER message_compose_delete AFTER DELETE ON message BEGIN
  DELETE FROM reminder WHERE message_id = old.id;
  DELETE FROM sent_local WHERE message_id = old.id;
END;
ALTER TABLE contact_stat ADD COLUMN name TEXT NOT NULL DEFAULT '';
UPDATE contact_stat SET name = n.name
  FROM (SELECT fm_lower(addr) AS k, name, max(message_id) AS newest
        FROM address WHERE name != '' AND addr != '' GROUP BY fm_lower(addr)) AS n
  WHERE n.k = contact_stat.addr;
)sql";

constexpr std::string_view kStep6 = R"sql(
ALTER TABLE account_server ADD COLUMN files_sent INTEGER;
ALTER TABLE draft ADD COLUMN server_uidvalidity INTEGER;
ALTER TABLE draft ADD COLUMN submitted_blob INTEGER;
ALTER TABLE draft ADD COLUMN submitted_append INTEGER NOT NULL DEFAULT 0;
ALTER TABLE draft_server_delete ADD COLUMN uidvalidity INTEGER;
ALTER TABLE sent_local ADD COLUMN append_sent INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kStep7 = R"sql(
DROP TABLE spam_weight;
CREATE TABLE spam_weight (
  block INTEGER PRIMARY KEY,
  data BLOB NOT NULL);
CREATE TABLE spam_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  model_version INTEGER NOT NULL,
  spam_examples INTEGER NOT NULL DEFAULT 0,
  ham_examples INTEGER NOT NULL DEFAULT 0);
ALTER TABLE message ADD COLUMN spam_band INTEGER NOT NULL DEFAULT 0;
ALTER TABLE message ADD COLUMN spam_shape INTEGER NOT NULL DEFAULT 0;
CREATE INDEX message_spam_review ON message(spam_band) WHERE spam_band = 1;
CREATE TABLE spam_reason (
  message_id INTEGER NOT NULL,
  rank INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  detail TEXT NOT NULL,
  weight REAL NOT NULL,
  PRIMARY KEY (message_id, rank)) WITHOUT ROWID;
CREATE TABLE spam_train (
  message_id INTEGER PRIMARY KEY,
  label INTEGER NOT NULL,
  weight REAL NOT NULL,
  source INTEGER NOT NULL,
  group_id INTEGER,
  not_before INTEGER NOT NULL,
  queued_at INTEGER NOT NULL);
CREATE INDEX spam_train_due ON spam_train(not_before);
CREATE INDEX spam_train_group ON spam_train(group_id) WHERE group_id IS NOT NULL;
CREATE TABLE spam_label (
  message_id INTEGER PRIMARY KEY,
  label INTEGER NOT NULL,
  source INTEGER NOT NULL,
  trained INTEGER NOT NULL);
CREATE TABLE spam_account (
  account_id INTEGER PRIMARY KEY,
  since INTEGER NOT NULL,
  since_message INTEGER NOT NULL);
CREATE TRIGGER message_spam_delete AFTER DELETE ON message BEGIN
  DELETE FROM spam_reason WHERE message_id = old.id;
  DELETE FROM spam_train WHERE message_id = old.id;
  DELETE FROM spam_label WHERE message_id = old.id;
END;
CREATE TRIGGER account_spam_delete AFTER DELETE ON account BEGIN
  DELETE FROM spam_account WHERE account_id = old.id;
END;
)sql";

constexpr std::string_view kStep8 = R"sql(
DROP TABLE attachment;
CREATE TABLE attachment (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  part_id TEXT NOT NULL,
  filename TEXT,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  text_state INTEGER NOT NULL DEFAULT 0,
  kind INTEGER NOT NULL DEFAULT 0,
  inline INTEGER NOT NULL DEFAULT 0,
  width INTEGER,
  height INTEGER,
  date INTEGER NOT NULL DEFAULT 0,
  lang TEXT NOT NULL DEFAULT '',
  retry_at INTEGER,
  attempts INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX attachment_part ON attachment(message_id, part_id);
CREATE INDEX attachment_queue ON attachment(date DESC, id DESC) WHERE text_state = 0;
CREATE INDEX attachment_done ON attachment(message_id) WHERE text_state = 1;
CREATE INDEX attachment_failed ON attachment(text_state) WHERE text_state = 2;
CREATE INDEX attachment_retry ON attachment(retry_at) WHERE text_state = 0 AND retry_at IS NOT NULL;
ALTER TABLE message ADD COLUMN attachment_blob INTEGER;
CREATE TABLE attachment_text (
  attachment_id INTEGER PRIMARY KEY,
  blob_id INTEGER,
  text TEXT,
  bytes INTEGER NOT NULL,
  pages INTEGER NOT NULL,
  truncated INTEGER NOT NULL DEFAULT 0);
CREATE INDEX attachment_text_blob ON attachment_text(blob_id) WHERE blob_id IS NOT NULL;
CREATE TABLE attachment_page (
  attachment_id INTEGER NOT NULL,
  number INTEGER NOT NULL,
  ocr INTEGER NOT NULL,
  start INTEGER NOT NULL,
  len INTEGER NOT NULL,
  PRIMARY KEY (attachment_id, number)) WITHOUT ROWID;
CREATE TRIGGER attachment_text_delete AFTER DELETE ON attachment BEGIN
  DELETE FROM attachment_text WHERE attachment_id = old.id;
  DELETE FROM attachment_page WHERE attachment_id = old.id;
END;
CREATE TRIGGER message_attachment_delete AFTER DELETE ON message BEGIN
  DELETE FROM attachment WHERE message_id = old.id;
END;
UPDATE message SET index_state = 0, index_gen = index_gen + 1
  WHERE blob_id IS NOT NULL AND index_state != 0;
)sql";

constexpr std::string_view kStep9 = R"sql(
UPDATE saved_view SET position = (
  SELECT count(*) FROM saved_view s2
  WHERE s2.position < saved_view.position
     OR (s2.position = saved_view.position AND s2.id < saved_view.id));
CREATE INDEX IF NOT EXISTS saved_view_order ON saved_view(position, id);
CREATE TABLE IF NOT EXISTS vip (
  addr TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS contact_address (
  addr TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS notify_setting (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  mode INTEGER NOT NULL);
)sql";

constexpr std::string_view kStep10 = R"sql(
CREATE TABLE IF NOT EXISTS unsubscription (
  account_id INTEGER NOT NULL,
  list_key TEXT NOT NULL,
  method INTEGER NOT NULL,
  target TEXT NOT NULL DEFAULT '',
  message_id INTEGER,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, list_key)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS account_unsubscription_delete AFTER DELETE ON account BEGIN
  DELETE FROM unsubscription WHERE account_id = old.id;
END;
)sql";

constexpr std::string_view kStep11 = R"sql(
CREATE TABLE IF NOT EXISTS rule (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  position INTEGER NOT NULL DEFAULT 0,
  direction INTEGER NOT NULL DEFAULT 0,
  match_kind INTEGER NOT NULL DEFAULT 0,
  conditions_json TEXT NOT NULL DEFAULT '[]',
  actions_json TEXT NOT NULL DEFAULT '[]',
  account_id INTEGER,
  stop_processing INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS rule_order ON rule(position, id);
CREATE TRIGGER IF NOT EXISTS account_rule_delete AFTER DELETE ON account BEGIN
  DELETE FROM rule WHERE account_id = old.id;
END;
CREATE TABLE IF NOT EXISTS rule_pending (
  message_id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS message_rule_pending_delete AFTER DELETE ON message BEGIN
  DELETE FROM rule_pending WHERE message_id = old.id;
END;
)sql";

constexpr std::string_view kStep12 = R"sql(
CREATE TABLE IF NOT EXISTS sent_local_restart (
  message_id INTEGER PRIMARY KEY);
CREATE TRIGGER IF NOT EXISTS sent_local_restart_delete AFTER DELETE ON sent_local BEGIN
  DELETE FROM sent_local_restart WHERE message_id = old.message_id;
END;
CREATE TABLE IF NOT EXISTS account_id_floor (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_id INTEGER NOT NULL);
INSERT OR IGNORE INTO account_id_floor(id, last_id)
  SELECT 1, coalesce(max(id), 0) FROM account;
CREATE TRIGGER IF NOT EXISTS account_id_floor_delete AFTER DELETE ON account BEGIN
  UPDATE account_id_floor SET last_id = max(last_id, old.id) WHERE id = 1;
END;
)sql";

constexpr ColumnAddition kStep13Columns[] = {
    {"mailbox", "server_path", "TEXT"},
    {"mailbox", "sort_order", "INTEGER"},
    {"account", "ns_prefix", "TEXT"},
    {"account", "enabled", "INTEGER NOT NULL DEFAULT 1"},
};

constexpr std::string_view kStep13 = R"sql(
CREATE TABLE IF NOT EXISTS role_override (
  account_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  mailbox_id INTEGER,
  path TEXT,
  PRIMARY KEY (account_id, role)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS account_role_override_delete AFTER DELETE ON account BEGIN
  DELETE FROM role_override WHERE account_id = old.id;
END;
)sql";

constexpr ColumnAddition kStep14Columns[] = {
    {"blob_small", "enc", "INTEGER NOT NULL DEFAULT 0"},
    {"blob_pack", "enc", "INTEGER NOT NULL DEFAULT 0"},
    {"attachment_text", "sealed", "BLOB"},
};

constexpr std::string_view kStep14 = R"sql(
CREATE TABLE IF NOT EXISTS seal_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  key_id BLOB,
  recovery BLOB,
  recovery_at INTEGER,
  vacuum_due INTEGER NOT NULL DEFAULT 1);
INSERT OR IGNORE INTO seal_state(id) VALUES (1);
CREATE INDEX IF NOT EXISTS blob_small_enc ON blob_small(enc);
CREATE INDEX IF NOT EXISTS blob_pack_enc ON blob_pack(enc);
CREATE INDEX IF NOT EXISTS attachment_text_plain ON attachment_text(attachment_id) WHERE text IS NOT NULL;
CREATE INDEX IF NOT EXISTS attachment_text_sealed ON attachment_text(attachment_id) WHERE sealed IS NOT NULL;
)sql";

constexpr ColumnAddition kStep15Columns[] = {
    {"seal_state", "plaintext_chosen", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr std::string_view kStep16 = R"sql(
CREATE INDEX IF NOT EXISTS message_flagged ON message(flags) WHERE flags & 4 != 0;
CREATE INDEX IF NOT EXISTS message_from ON message(from_addr COLLATE NOCASE) WHERE from_addr != '';
)sql";

constexpr std::string_view kStep17 = R"sql(
CREATE TABLE IF NOT EXISTS remote_trust (
  addr TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL) WITHOUT ROWID;
)sql";

constexpr ColumnAddition kStep18Columns[] = {
    {"attachment", "content_hash", "BLOB"},
};

constexpr std::string_view kStep18 = R"sql(
CREATE INDEX IF NOT EXISTS attachment_content ON attachment(content_hash) WHERE content_hash IS NOT NULL;
)sql";

constexpr ColumnAddition kStep19Columns[] = {
    {"message", "risk_checked", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr std::string_view kStep19 = R"sql(
UPDATE message SET risk_checked = 1 WHERE spam_shape != 0;
)sql";

constexpr std::string_view kStep20 = R"sql(
CREATE TABLE IF NOT EXISTS storage_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  blob_floor INTEGER NOT NULL DEFAULT 0,
  last_run_at INTEGER,
  deleted_messages INTEGER NOT NULL DEFAULT 0,
  deleted_bytes INTEGER NOT NULL DEFAULT 0,
  scrub_due_at INTEGER,
  scrub_until INTEGER);
INSERT OR IGNORE INTO storage_state(id, blob_floor)
  SELECT 1, max(coalesce((SELECT max(id) FROM blob_small), 0),
                coalesce((SELECT max(id) FROM blob_pack), 0));
CREATE TRIGGER IF NOT EXISTS blob_small_floor AFTER DELETE ON blob_small BEGIN
  UPDATE storage_state SET blob_floor = max(blob_floor, old.id) WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS blob_pack_floor AFTER DELETE ON blob_pack BEGIN
  UPDATE storage_state SET blob_floor = max(blob_floor, old.id) WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS message_storage_delete AFTER DELETE ON message
  WHEN old.blob_id IS NOT NULL BEGIN
  UPDATE storage_state SET deleted_messages = deleted_messages + 1,
                           deleted_bytes = deleted_bytes + max(old.size, 0)
    WHERE id = 1;
END;
CREATE INDEX IF NOT EXISTS draft_submitted_blob ON draft(submitted_blob) WHERE submitted_blob IS NOT NULL;
)sql";

constexpr ColumnAddition kStep21Columns[] = {
    {"storage_state", "account_deletions", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr ColumnAddition kStep22Columns[] = {
    {"signature", "image_cid", "TEXT"},
};

constexpr std::string_view kStep22 = R"sql(
CREATE TABLE IF NOT EXISTS signature_image (
  content_id TEXT PRIMARY KEY,
  mime_type TEXT NOT NULL,
  data BLOB NOT NULL,
  released_at INTEGER);
CREATE TABLE IF NOT EXISTS draft_signature_image (
  draft_id INTEGER NOT NULL,
  content_id TEXT NOT NULL,
  PRIMARY KEY (draft_id, content_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS draft_signature_image_cid ON draft_signature_image(content_id);
)sql";

// The hand-over of saves and rule bookkeeping to a later duplicate of a
// deleted message; step 23 wrote it without account scopes, step 39 with them.
#define FM_SUCCESSOR(scope)                                               \
    "(SELECT m.id FROM message m JOIN account a ON a.id = m.account_id "  \
    "WHERE m.message_id_hdr = old.message_id_hdr AND m.id > old.id" scope \
    " ORDER BY m.id "                                                     \
    "LIMIT 1)"
#define FM_SAVE_SCOPE \
    " AND (save_request.scope_account IS NULL OR m.account_id = save_request.scope_account)"
#define FM_SAVE_DELETE_TRIGGER(create, scope) \
    create " message_save_delete AFTER DELETE ON message BEGIN\n"        \
    "  UPDATE OR IGNORE save_request SET message_id = " FM_SUCCESSOR(scope) "\n"              \
    "    WHERE message_id = old.id AND old.message_id_hdr IS NOT NULL\n"                      \
    "      AND " FM_SUCCESSOR(scope) " IS NOT NULL;\n"                                          \
    "  DELETE FROM save_request WHERE message_id = old.id;\n"                                 \
    "  INSERT OR IGNORE INTO rule_wait(message_id, new_mail, stop_position, group_id,\n"      \
    "                                  not_before, created_at)\n"                             \
    "    SELECT s.id, w.new_mail, w.stop_position, w.group_id, w.not_before, w.created_at\n" \
    "    FROM rule_wait w, (SELECT " FM_SUCCESSOR("") " AS id) s\n"                             \
    "    WHERE w.message_id = old.id AND old.message_id_hdr IS NOT NULL AND s.id IS NOT NULL;\n" \
    "  DELETE FROM rule_wait WHERE message_id = old.id;\n"                                    \
    "  INSERT OR IGNORE INTO rule_run(message_id, rule_id, ran_at)\n"                         \
    "    SELECT s.id, r.rule_id, r.ran_at\n"                                                  \
    "    FROM rule_run r, (SELECT " FM_SUCCESSOR("") " AS id) s\n"                              \
    "    WHERE r.message_id = old.id AND old.message_id_hdr IS NOT NULL AND s.id IS NOT NULL;\n" \
    "  DELETE FROM rule_run WHERE message_id = old.id;\n"                                     \
    "  UPDATE saved_file SET message_id = " FM_SUCCESSOR("") " WHERE message_id = old.id;\n"  \
    "END;\n"

constexpr std::string_view kStep23 = R"sql(
CREATE TABLE IF NOT EXISTS invoice (
  message_id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  score REAL NOT NULL,
  source INTEGER NOT NULL DEFAULT 0,
  format INTEGER,
  guideline TEXT,
  attachment_id INTEGER,
  document_type INTEGER NOT NULL DEFAULT 0,
  seller TEXT,
  seller_vat_id TEXT,
  buyer TEXT,
  number TEXT,
  issue_date INTEGER,
  due_date INTEGER,
  currency TEXT,
  net INTEGER,
  vat INTEGER,
  gross INTEGER,
  day INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  detected_at INTEGER,
  decided_at INTEGER);
CREATE INDEX IF NOT EXISTS invoice_account ON invoice(account_id);
CREATE INDEX IF NOT EXISTS invoice_review ON invoice(message_id) WHERE state = 0 AND kind = 1;
CREATE INDEX IF NOT EXISTS invoice_listed ON invoice(message_id) WHERE state = 1 OR (state = 0 AND kind >= 2);
CREATE TABLE IF NOT EXISTS invoice_queue (
  message_id INTEGER PRIMARY KEY,
  due_at INTEGER NOT NULL,
  queued_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  generation INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS invoice_queue_due ON invoice_queue(due_at);
CREATE TABLE IF NOT EXISTS invoice_queue_generation (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last INTEGER NOT NULL);
INSERT OR IGNORE INTO invoice_queue_generation(id, last) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS invoice_weight (
  block INTEGER PRIMARY KEY,
  data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS invoice_model (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  model_version INTEGER NOT NULL,
  invoice_examples INTEGER NOT NULL DEFAULT 0,
  other_examples INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS invoice_train (
  message_id INTEGER PRIMARY KEY,
  label INTEGER NOT NULL,
  weight REAL NOT NULL,
  group_id INTEGER,
  not_before INTEGER NOT NULL,
  queued_at INTEGER NOT NULL,
  failed_at INTEGER,
  failure INTEGER);
CREATE INDEX IF NOT EXISTS invoice_train_due ON invoice_train(not_before);
CREATE INDEX IF NOT EXISTS invoice_train_group ON invoice_train(group_id) WHERE group_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS invoice_label (
  message_id INTEGER PRIMARY KEY,
  label INTEGER NOT NULL,
  trained INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS save_folder (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  bookmark BLOB NOT NULL,
  layout INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  generation INTEGER NOT NULL DEFAULT 0,
  checked_generation INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS save_request (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL,
  folder_id INTEGER NOT NULL,
  rule_id INTEGER,
  kind INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  due_at INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  generation INTEGER NOT NULL DEFAULT 0,
  UNIQUE (message_id, folder_id, kind));
CREATE INDEX IF NOT EXISTS save_request_due ON save_request(due_at);
CREATE INDEX IF NOT EXISTS save_request_folder ON save_request(folder_id);
CREATE TABLE IF NOT EXISTS save_request_generation (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last INTEGER NOT NULL);
INSERT OR IGNORE INTO save_request_generation(id, last) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS saved_file (
  id INTEGER PRIMARY KEY,
  message_id INTEGER,
  part TEXT NOT NULL,
  folder_id INTEGER NOT NULL,
  content_hash BLOB NOT NULL,
  rel_path TEXT NOT NULL,
  rule_id INTEGER,
  written_at INTEGER NOT NULL,
  size INTEGER,
  UNIQUE (folder_id, content_hash));
CREATE INDEX IF NOT EXISTS saved_file_message ON saved_file(message_id) WHERE message_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS save_naming (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  decimal_separator TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS rule_wait (
  message_id INTEGER PRIMARY KEY,
  new_mail INTEGER NOT NULL DEFAULT 0,
  stop_position INTEGER,
  group_id INTEGER,
  not_before INTEGER NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS rule_wait_due ON rule_wait(not_before);
CREATE INDEX IF NOT EXISTS rule_wait_created ON rule_wait(created_at);
CREATE INDEX IF NOT EXISTS rule_wait_group ON rule_wait(group_id) WHERE group_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS rule_run (
  message_id INTEGER NOT NULL,
  rule_id INTEGER NOT NULL,
  ran_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, rule_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS rule_run_rule ON rule_run(rule_id);
CREATE TABLE IF NOT EXISTS rule_id_floor (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_id INTEGER NOT NULL);
INSERT OR IGNORE INTO rule_id_floor(id, last_id) SELECT 1, coalesce(max(id), 0) FROM rule;
CREATE TRIGGER IF NOT EXISTS message_invoice_delete AFTER DELETE ON message BEGIN
  DELETE FROM invoice WHERE message_id = old.id;
  DELETE FROM invoice_queue WHERE message_id = old.id;
  DELETE FROM invoice_train WHERE message_id = old.id;
  DELETE FROM invoice_label WHERE message_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS account_invoice_delete AFTER DELETE ON account BEGIN
  DELETE FROM invoice WHERE account_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS rule_delete_cleanup AFTER DELETE ON rule BEGIN
  UPDATE rule_id_floor SET last_id = max(last_id, old.id) WHERE id = 1;
  DELETE FROM rule_run WHERE rule_id = old.id;
END;
)sql" FM_SAVE_DELETE_TRIGGER("CREATE TRIGGER IF NOT EXISTS", "");

constexpr std::string_view kStep24 = R"sql(
CREATE TABLE IF NOT EXISTS trusted_sender (
  addr TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL) WITHOUT ROWID;
)sql";

constexpr std::string_view kStep25 = R"sql(
CREATE TABLE IF NOT EXISTS spam_cleared (
  message_id INTEGER PRIMARY KEY);
CREATE TRIGGER IF NOT EXISTS message_spam_cleared_delete AFTER DELETE ON message BEGIN
  DELETE FROM spam_cleared WHERE message_id = old.id;
END;
)sql";

constexpr std::string_view kStep27 = R"sql(
CREATE TABLE IF NOT EXISTS signals_recheck (
  account_id INTEGER PRIMARY KEY,
  version INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS account_signals_recheck_delete AFTER DELETE ON account BEGIN
  DELETE FROM signals_recheck WHERE account_id = old.id;
END;
)sql";

constexpr ColumnAddition kStep28Columns[] = {
    {"message", "from_lc", "TEXT NOT NULL DEFAULT ''"},
};

constexpr std::string_view kStep29 = R"sql(
CREATE TABLE IF NOT EXISTS message_id_floor (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_id INTEGER NOT NULL);
INSERT OR IGNORE INTO message_id_floor(id, last_id)
  SELECT 1, max(coalesce((SELECT max(id) FROM message), 0),
                coalesce((SELECT max(since_message) FROM spam_account), 0));
CREATE TRIGGER IF NOT EXISTS message_id_floor_delete AFTER DELETE ON message BEGIN
  UPDATE message_id_floor SET last_id = max(last_id, old.id) WHERE id = 1;
END;
)sql";

constexpr std::string_view kStep30 = R"sql(
CREATE TABLE IF NOT EXISTS uid_guess (
  mailbox_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  PRIMARY KEY (mailbox_id, message_id)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS uid_guess_message_delete AFTER DELETE ON message BEGIN
  DELETE FROM uid_guess WHERE message_id = old.id;
END;
)sql";

constexpr std::string_view kStep31 = R"sql(
CREATE TABLE IF NOT EXISTS draft_id_floor (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_id INTEGER NOT NULL);
INSERT OR IGNORE INTO draft_id_floor(id, last_id) SELECT 1, coalesce(max(id), 0) FROM draft;
CREATE TRIGGER IF NOT EXISTS draft_id_floor_delete AFTER DELETE ON draft BEGIN
  UPDATE draft_id_floor SET last_id = max(last_id, old.id) WHERE id = 1;
END;
)sql";

constexpr std::string_view kStep32 = R"sql(
CREATE TABLE IF NOT EXISTS link_domain_opened (
  account_id INTEGER NOT NULL,
  domain TEXT NOT NULL,
  first_opened INTEGER NOT NULL,
  open_count INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (account_id, domain)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS link_override (
  domain TEXT PRIMARY KEY,
  count INTEGER NOT NULL,
  last_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS link_trust (
  domain TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS account_link_domain_delete AFTER DELETE ON account BEGIN
  DELETE FROM link_domain_opened WHERE account_id = old.id;
END;
)sql";

constexpr std::string_view kStep33 = R"sql(
CREATE TABLE IF NOT EXISTS spam_setting (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabled INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS spam_contribution (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL UNIQUE,
  data BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS spam_contribution_message_delete AFTER DELETE ON message BEGIN
  DELETE FROM spam_contribution WHERE message_id = old.id;
END;
)sql";

constexpr std::string_view kStep34 = R"sql(
CREATE TABLE IF NOT EXISTS agent_audit (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  client TEXT NOT NULL,
  tool TEXT NOT NULL,
  summary TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0,
  undo_group INTEGER,
  result TEXT NOT NULL);
)sql";

constexpr std::string_view kStep35 = R"sql(
CREATE INDEX IF NOT EXISTS message_unread ON message(account_id, date DESC, id DESC) WHERE flags & 1 = 0;
CREATE INDEX IF NOT EXISTS message_thread_date ON message(thread_id, date, id);
DROP INDEX IF EXISTS message_thread;
)sql";

constexpr std::string_view kStep36 = R"sql(
CREATE TABLE IF NOT EXISTS agent_draft (
  draft_id INTEGER PRIMARY KEY,
  client TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS agent_draft_gone AFTER DELETE ON draft BEGIN
  DELETE FROM agent_draft WHERE draft_id = old.id;
END;
)sql";

constexpr std::string_view kStep37 = R"sql(
CREATE TABLE IF NOT EXISTS mailbox_trash_seen (
  mailbox_id INTEGER PRIMARY KEY);
INSERT OR IGNORE INTO mailbox_trash_seen(mailbox_id) SELECT id FROM mailbox WHERE role = 'trash';
CREATE TRIGGER IF NOT EXISTS mailbox_trash_seen_insert AFTER INSERT ON mailbox
  WHEN new.role = 'trash' BEGIN
  INSERT OR IGNORE INTO mailbox_trash_seen(mailbox_id) VALUES (new.id);
END;
CREATE TRIGGER IF NOT EXISTS mailbox_trash_seen_update AFTER UPDATE OF role ON mailbox
  WHEN new.role = 'trash' BEGIN
  INSERT OR IGNORE INTO mailbox_trash_seen(mailbox_id) VALUES (new.id);
END;
CREATE TRIGGER IF NOT EXISTS mailbox_trash_seen_gone AFTER DELETE ON mailbox BEGIN
  DELETE FROM mailbox_trash_seen WHERE mailbox_id = old.id;
END;
)sql";

constexpr ColumnAddition kStep38Columns[] = {
    {"rule", "created_by_agent", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr ColumnAddition kStep39Columns[] = {
    {"save_request", "scope_account", "INTEGER"},
};

constexpr std::string_view kStep39 =
    "DROP TRIGGER IF EXISTS message_save_delete;\n" FM_SAVE_DELETE_TRIGGER("CREATE TRIGGER",
                                                                           FM_SAVE_SCOPE);

constexpr std::string_view kStep40 = R"sql(
CREATE TABLE IF NOT EXISTS agent_send_freeze (
  draft_id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  message_id_hdr TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  from_name TEXT NOT NULL,
  from_address TEXT NOT NULL,
  reply_to TEXT);
CREATE TABLE IF NOT EXISTS agent_send_freeze_image (
  draft_id INTEGER NOT NULL,
  content_id TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (draft_id, content_id));
CREATE TRIGGER IF NOT EXISTS agent_send_freeze_gone AFTER DELETE ON draft BEGIN
  DELETE FROM agent_send_freeze WHERE draft_id = old.id;
  DELETE FROM agent_send_freeze_image WHERE draft_id = old.id;
END;
)sql";

constexpr std::string_view kStep41 = R"sql(
CREATE INDEX IF NOT EXISTS thread_mailbox_unread ON thread_mailbox(mailbox_id, last_date DESC) WHERE unread_count > 0;
)sql";

constexpr std::string_view kStep42 = R"sql(
CREATE TABLE IF NOT EXISTS attachment_scrub_setting (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabled INTEGER NOT NULL);
)sql";

constexpr std::string_view kStep43 = R"sql(
CREATE TABLE IF NOT EXISTS privacy_stat (
  day INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  domain TEXT NOT NULL DEFAULT '',
  count INTEGER NOT NULL,
  PRIMARY KEY (day, kind, domain)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS privacy_report_setting (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabled INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS privacy_scrub_pending (
  draft_id INTEGER PRIMARY KEY,
  count INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS draft_privacy_scrub_gone AFTER DELETE ON draft BEGIN
  DELETE FROM privacy_scrub_pending WHERE draft_id = old.id;
END;
)sql";

constexpr ColumnAddition kStep44Columns[] = {
    {"draft", "template_fields", "TEXT"},
};

constexpr std::string_view kStep44 = R"sql(
CREATE TABLE IF NOT EXISTS template (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  shortcut TEXT UNIQUE,
  html TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  subject TEXT,
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  identity_id INTEGER,
  scoped INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL,
  last_used_at INTEGER,
  use_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS template_position ON template(position, id);
CREATE TABLE IF NOT EXISTS template_account (
  template_id INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  PRIMARY KEY (template_id, account_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS template_account_account ON template_account(account_id);
CREATE TABLE IF NOT EXISTS template_attachment (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  filename TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  blob_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS template_attachment_template ON template_attachment(template_id, position);
CREATE INDEX IF NOT EXISTS template_attachment_blob ON template_attachment(blob_id);
CREATE TRIGGER IF NOT EXISTS template_gone AFTER DELETE ON template BEGIN
  DELETE FROM template_attachment WHERE template_id = old.id;
  DELETE FROM template_account WHERE template_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS template_account_gone AFTER DELETE ON account BEGIN
  DELETE FROM template_account WHERE account_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS template_identity_gone AFTER DELETE ON identity BEGIN
  UPDATE template SET identity_id = NULL WHERE identity_id = old.id;
END;
)sql";

constexpr std::string_view kStep45 = R"sql(
CREATE TABLE IF NOT EXISTS spam_recheck_pending (
  message_id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS spam_recheck_pending_account ON spam_recheck_pending(account_id);
CREATE TRIGGER IF NOT EXISTS spam_recheck_pending_account_gone AFTER DELETE ON account BEGIN
  DELETE FROM spam_recheck_pending WHERE account_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS spam_recheck_pending_message_gone AFTER DELETE ON message BEGIN
  DELETE FROM spam_recheck_pending WHERE message_id = old.id;
END;
UPDATE message SET spam_band = 1
  WHERE spam_band = 2
    AND EXISTS (SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id
                WHERE mm.message_id = message.id AND b.role = 'inbox' AND mm.state != 1)
    AND NOT EXISTS (SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id
                    WHERE mm.message_id = message.id AND b.role = 'junk' AND mm.state != 1)
    AND NOT EXISTS (SELECT 1 FROM spam_train t WHERE t.message_id = message.id AND t.source != 4)
    AND NOT EXISTS (SELECT 1 FROM spam_label l WHERE l.message_id = message.id AND l.source != 4);
)sql";

constexpr ColumnAddition kStep46Columns[] = {
    {"message", "sender_vouched", "INTEGER NOT NULL DEFAULT 0"},
    {"message", "sender_domain", "TEXT NOT NULL DEFAULT ''"},
    {"message", "sender_from_domain", "TEXT NOT NULL DEFAULT ''"},
    {"message", "received", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr std::string_view kStep46 = R"sql(
CREATE INDEX IF NOT EXISTS message_sender_domain_received ON message(sender_domain, received) WHERE sender_domain != '';
CREATE INDEX IF NOT EXISTS message_sender_from_domain ON message(sender_from_domain) WHERE sender_from_domain != '';
CREATE TABLE IF NOT EXISTS sender_logo (
  domain TEXT PRIMARY KEY,
  state INTEGER NOT NULL,
  source INTEGER NOT NULL,
  fetched_at INTEGER NOT NULL,
  png BLOB,
  failures INTEGER NOT NULL DEFAULT 0,
  retry_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sender_vouch_backfill (
  account_id INTEGER PRIMARY KEY,
  before_date INTEGER NOT NULL,
  before_id INTEGER NOT NULL,
  done INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS sender_vouch_backfill_gone AFTER DELETE ON account BEGIN
  DELETE FROM sender_vouch_backfill WHERE account_id = old.id;
END;
)sql";

constexpr std::string_view kStep47 = R"sql(
CREATE TABLE IF NOT EXISTS state_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  entity INTEGER NOT NULL,
  key BLOB NOT NULL,
  hlc_wall INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  op INTEGER NOT NULL,
  value_blob BLOB,
  batch_seq INTEGER,
  batch_msg_id TEXT,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS state_outbox_account_batch ON state_outbox(account_id, batch_seq, id);
CREATE TABLE IF NOT EXISTS state_sync_account (
  account_id INTEGER PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 1,
  folder_path TEXT,
  ownership_verified INTEGER NOT NULL DEFAULT 0,
  has_stray_mail INTEGER NOT NULL DEFAULT 0,
  uidvalidity INTEGER,
  last_uid INTEGER NOT NULL DEFAULT 0,
  last_modseq INTEGER,
  next_seq INTEGER NOT NULL DEFAULT 1,
  own_ack_seq INTEGER NOT NULL DEFAULT 0,
  last_snapshot_seq INTEGER NOT NULL DEFAULT 0,
  last_snapshot_at INTEGER,
  uncovered_log_bytes INTEGER NOT NULL DEFAULT 0,
  backoff_until INTEGER,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error_code TEXT) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS state_sync_stream (
  account_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  applied_seq INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS state_sync_entry (
  account_id INTEGER NOT NULL,
  entity INTEGER NOT NULL,
  key BLOB NOT NULL,
  hlc_wall INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  op INTEGER NOT NULL,
  value_blob BLOB,
  PRIMARY KEY (account_id, entity, key)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS state_own_entry (
  account_id INTEGER NOT NULL,
  entity INTEGER NOT NULL,
  key BLOB NOT NULL,
  hlc_wall INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  op INTEGER NOT NULL,
  value_blob BLOB,
  PRIMARY KEY (account_id, entity, key)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS state_sync_meta (
  key TEXT PRIMARY KEY,
  value BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS mailbox_ignored_uid (
  mailbox_id INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  PRIMARY KEY (mailbox_id, uid)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS state_sync_account_gone AFTER DELETE ON account BEGIN
  DELETE FROM state_outbox WHERE account_id = old.id;
  DELETE FROM state_sync_account WHERE account_id = old.id;
  DELETE FROM state_sync_stream WHERE account_id = old.id;
  DELETE FROM state_sync_entry WHERE account_id = old.id;
  DELETE FROM state_own_entry WHERE account_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS mailbox_ignored_uid_gone AFTER DELETE ON mailbox BEGIN
  DELETE FROM mailbox_ignored_uid WHERE mailbox_id = old.id;
END;
)sql";

// Memberships outside the sent and drafts folders sort by arrival time where
// the account recorded it, instead of by the sender's header date.
constexpr std::string_view kStep48 = R"sql(
UPDATE message_mailbox SET date = m.received
  FROM message m, mailbox b
  WHERE m.id = message_mailbox.message_id AND b.id = message_mailbox.mailbox_id
    AND coalesce(b.role, '') NOT IN ('sent', 'drafts', 'inbox')
    AND m.received > 0 AND m.received != message_mailbox.date;
UPDATE message_mailbox SET date =
    CASE WHEN message_mailbox.date = m.date THEN m.received
         ELSE max(message_mailbox.date, m.received) END
  FROM message m, mailbox b
  WHERE m.id = message_mailbox.message_id AND b.id = message_mailbox.mailbox_id
    AND b.role = 'inbox' AND m.received > 0
    AND (CASE WHEN message_mailbox.date = m.date THEN m.received
              ELSE max(message_mailbox.date, m.received) END) != message_mailbox.date;
UPDATE thread_mailbox SET last_date = x.d
  FROM (SELECT tm.thread_id AS t, tm.mailbox_id AS b,
               coalesce((SELECT max(mm.date) FROM message m
                         JOIN message_mailbox mm ON mm.message_id = m.id
                         WHERE m.thread_id = tm.thread_id AND mm.mailbox_id = tm.mailbox_id
                           AND mm.hidden = 0), 0) AS d
        FROM thread_mailbox tm) AS x
  WHERE x.t = thread_mailbox.thread_id AND x.b = thread_mailbox.mailbox_id
    AND x.d != thread_mailbox.last_date;
)sql";

// The folder's name as the server sent it in LIST, where it differs from the
// decoded path; NULL means the path is the name to send.
constexpr ColumnAddition kStep49Columns[] = {
    {"mailbox", "server_name", "TEXT"},
};

#undef FM_SAVE_DELETE_TRIGGER
#undef FM_SAVE_SCOPE
#undef FM_SUCCESSOR

constexpr std::span<const ColumnAddition> kNone{};

const std::array<MigrationStep, kSchemaVersion> kSteps = {{
    {1, kNone, kStep1},
    {2, kNone, kStep2},
    {3, kNone, kStep3},
    {4, kNone, kStep4},
    {5, kNone, kStep5},
    {6, kNone, kStep6},
    {7, kNone, kStep7},
    {8, kNone, kStep8},
    {9, kNone, kStep9},
    {10, kNone, kStep10},
    {11, kNone, kStep11},
    {12, kNone, kStep12},
    {13, kStep13Columns, kStep13},
    {14, kStep14Columns, kStep14},
    {15, kStep15Columns, {}},
    {16, kNone, kStep16},
    {17, kNone, kStep17},
    {18, kStep18Columns, kStep18},
    {19, kStep19Columns, kStep19},
    {20, kNone, kStep20},
    {21, kStep21Columns, {}},
    {22, kStep22Columns, kStep22},
    {23, kNone, kStep23},
    {24, kNone, kStep24},
    {25, kNone, kStep25},
    {26, kNone, {}},
    {27, kNone, kStep27},
    {28, kStep28Columns, {}},
    {29, kNone, kStep29},
    {30, kNone, kStep30},
    {31, kNone, kStep31},
    {32, kNone, kStep32},
    {33, kNone, kStep33},
    {34, kNone, kStep34},
    {35, kNone, kStep35},
    {36, kNone, kStep36},
    {37, kNone, kStep37},
    {38, kStep38Columns, {}},
    {39, kStep39Columns, kStep39},
    {40, kNone, kStep40},
    {41, kNone, kStep41},
    {42, kNone, kStep42},
    {43, kNone, kStep43},
    {44, kStep44Columns, kStep44},
    {45, kNone, kStep45},
    {46, kStep46Columns, kStep46},
    {47, kNone, kStep47},
    {48, kNone, kStep48},
    {49, kStep49Columns, {}},
}};

}  // namespace

std::span<const MigrationStep> migration_steps() {
    return kSteps;
}

}  // namespace fm::store

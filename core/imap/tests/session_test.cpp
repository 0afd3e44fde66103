// Session bookkeeping, response observation, capabilities, providers and
// mailbox roles.
#include <gtest/gtest.h>

#include "imap/capabilities.h"
#include "imap/flags.h"
#include "imap/mailbox.h"
#include "imap/reader.h"
#include "imap/session.h"

namespace fm::imap::session {
namespace {

using wire::Untagged;

wire::Response read(std::string_view line) {
    return *wire::read_response(std::string(line) + "\r\n");
}
Untagged untagged(std::string_view line) {
    return std::get<Untagged>(read(line));
}
wire::Tagged tagged(std::string_view line) {
    return std::get<wire::Tagged>(read(line));
}

TEST(Bookkeeping, TagsAndVerdicts) {
    Session s;
    EXPECT_EQ(next_tag(s), "A1");
    EXPECT_EQ(next_tag(s), "A2");
    EXPECT_EQ(next_tag(s), "A3");

    EXPECT_EQ(check_status(tagged("A1 NO Mailbox doesn't exist: X"), "SELECT").error().display(),
              "SELECT failed: NO Mailbox doesn't exist: X");
    EXPECT_EQ(check_status(tagged("A1 BAD Error in IMAP command"), "UID FETCH").error().display(),
              "UID FETCH rejected: BAD Error in IMAP command");
    EXPECT_EQ(status_error(tagged("A1 OK done"), "UID FETCH"),
              Error::protocol("UID FETCH: unexpected OK"));
    EXPECT_TRUE(check_status(tagged("A1 OK done"), "NOOP"));
    EXPECT_EQ(require_selected(s).error().display(), "invalid argument: no mailbox selected");
    s.selected = SelectedMailbox{};
    EXPECT_TRUE(require_selected(s));
}

TEST(Bookkeeping, ResponseBudget) {
    Session s;
    s.response_limit = 1000;
    s.current_command = "UID FETCH";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(charge_session_budget(s));
    auto r = charge_session_budget(s);  // 4 x 256 = 1024 > 1000
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::response_too_large(1000, "UID FETCH"));
    EXPECT_EQ(check_usable(s).error(), r.error());
    bool failed = false;
    EXPECT_FALSE(charge_response_budget(s, failed));
    EXPECT_TRUE(failed);

    Session sat;
    sat.response_limit = UINT64_MAX;
    sat.last_response_size = UINT64_MAX;
    EXPECT_TRUE(charge_session_budget(sat));  // saturates instead of wrapping
    EXPECT_EQ(sat.response_total, UINT64_MAX);
}

TEST(Bookkeeping, TagsAndErrors) {
    Session s;
    s.response_limit = 1 << 20;
    s.outstanding_tags = {"A1", "A2", "A1"};
    forget_tag(s, "A1");
    EXPECT_EQ(s.outstanding_tags, (std::vector<std::string>{"A2"}));
    EXPECT_TRUE(end_command(s, "A2"));
    EXPECT_TRUE(s.outstanding_tags.empty());

    note_abandoned_fetch(s, "A5", false);
    note_abandoned_fetch(s, "A6", true);
    EXPECT_EQ(s.outstanding_tags, (std::vector<std::string>{"A5"}));

    EXPECT_TRUE(check_usable(s));
    s.stream_open = false;
    EXPECT_EQ(check_usable(s).error(), Error::closed());
    remember_error(s, Error::timeout("read"));
    remember_error(s, Error::network("later"));
    EXPECT_EQ(check_usable(s).error(), Error::timeout("read"));
    note_abandoned_fetch(s, "A7", false);  // a failed session drains nothing
    EXPECT_EQ(s.outstanding_tags.size(), 1u);
}

TEST(Bookkeeping, UnsolicitedQueue) {
    Session s;
    std::vector<Untagged> batch;
    batch.push_back(untagged("* 5 EXISTS"));
    queue_unsolicited(s, std::move(batch));
    EXPECT_TRUE(take_unsolicited(s).empty());  // nothing selected

    s.selected = SelectedMailbox{};
    std::vector<Untagged> gathered;
    gathered.push_back(untagged("* 1 FETCH (UID 4 FLAGS (\\Seen))"));
    gathered.push_back(untagged("* 2 FETCH (UID 42 FLAGS ())"));
    gathered.push_back(untagged("* 6 EXISTS"));
    gathered.push_back(untagged("* 3 FETCH (FLAGS ())"));
    gathered.push_back(untagged("* OK [HIGHESTMODSEQ 9] x"));
    std::vector<std::unique_ptr<wire::FetchRecord>> results;
    auto done = collect_fetch_responses(s, tagged("A4 OK done"), uidset::from_range(1, 10),
                                        std::move(gathered), results);
    EXPECT_EQ(done.tag, "A4");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->uid, 4u);
    auto events = take_unsolicited(s);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<Unsolicited::Fetch>(events[0].event).record->uid, 42u);
    EXPECT_EQ(std::get<Unsolicited::Exists>(events[1].event).count, 6u);
    EXPECT_TRUE(take_unsolicited(s).empty());

    std::vector<Untagged> expunges;
    expunges.push_back(untagged("* OK [COPYUID 7 1:2 11:12] Moved"));
    expunges.push_back(untagged("* OK [COPYUID 7 3 13] Moved"));
    expunges.push_back(untagged("* 3 EXPUNGE"));
    expunges.push_back(untagged("* VANISHED 1:2"));
    expunges.push_back(untagged("* VANISHED 5"));
    expunges.push_back(untagged("* VANISHED (EARLIER) 9"));
    expunges.push_back(untagged("* 1 RECENT"));
    auto ex = collect_expunge_responses(s, std::move(expunges));
    EXPECT_EQ(ex.expunged, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(uidset::to_string(ex.vanished), "1:2,5");
    EXPECT_EQ(uidset::to_string(ex.copyuid->uids), "3");
    events = take_unsolicited(s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(uidset::to_string(std::get<Unsolicited::Vanished>(events[0].event).uids), "9");
    EXPECT_EQ(std::get<Unsolicited::Recent>(events[1].event).count, 1u);
}

TEST(Observation, CapabilitiesAlertsAndBye) {
    Session s;
    store_capabilities(s, read("* CAPABILITY IMAP4rev1 idle Idle"));
    EXPECT_EQ(s.capabilities.names(), (std::vector<std::string>{"IDLE", "IMAP4REV1"}));
    store_capabilities(s, read("* CAPABILITY IMAP4rev1 ENABLE QRESYNC"));
    EXPECT_FALSE(has_idle(s.capabilities));
    merge_enabled(s, {"qresync", "UTF8=ACCEPT"});
    EXPECT_EQ(s.capabilities.names(),
              (std::vector<std::string>{"ENABLE", "IMAP4REV1", "QRESYNC", "UTF8=ACCEPT"}));

    store_capabilities(s, read("* OK [ALERT] Mailbox is at 95% of quota"));
    store_capabilities(s, read("A1 NO [ALERT] Over quota"));
    EXPECT_EQ(s.alerts, (std::vector<std::string>{"Mailbox is at 95% of quota", "Over quota"}));

    store_capabilities(s, read("* BYE Idle timeout"));
    auto closed = store_capabilities(s, std::unexpected(Error::closed()));
    EXPECT_EQ(closed.error().display(), "connection closed: BYE Idle timeout");
    auto other = store_capabilities(s, std::unexpected(Error::timeout("read")));
    EXPECT_EQ(other.error(), Error::timeout("read"));
}

TEST(Observation, AlertBounds) {
    Session s;
    record_alert(s, std::string(2000, 'a'));
    EXPECT_EQ(s.alerts[0].size(), 1024u);
    // A cut inside a multi-byte character moves back to its start.
    Session u;
    record_alert(u, std::string(1023, 'a') + "ö");
    EXPECT_EQ(u.alerts[0].size(), 1023u);
    Session n;
    for (int i = 0; i < 9; ++i) record_alert(n, "x");
    EXPECT_EQ(n.alerts.size(), 8u);
    Session full;
    for (int i = 0; i < 5; ++i) record_alert(full, std::string(1024, 'b'));
    EXPECT_EQ(full.alerts.size(), 4u);
}

TEST(Observation, MessageCount) {
    Session s;
    store_capabilities(s, read("* 5 EXISTS"));
    EXPECT_FALSE(s.selected);
    s.selected = SelectedMailbox{0};
    store_capabilities(s, read("* 1 EXPUNGE"));
    EXPECT_EQ(s.selected->message_count, 0u);
    store_capabilities(s, read("* 10 EXISTS"));
    store_capabilities(s, read("* VANISHED 1:5,9"));
    EXPECT_EQ(s.selected->message_count, 4u);
    store_capabilities(s, read("* VANISHED (EARLIER) 1:2"));
    EXPECT_EQ(s.selected->message_count, 4u);
    store_capabilities(s, read("* VANISHED 1:4294967295"));
    EXPECT_EQ(s.selected->message_count, 0u);
}

TEST(Capabilities, Checks) {
    auto rev2 = CapabilitySet::from_names({"IMAP4rev2"});
    EXPECT_TRUE(has_move(rev2) && has_uidplus(rev2) && has_sasl_ir(rev2) && has_unselect(rev2));
    EXPECT_FALSE(has_idle(rev2) || has_id(rev2) || has_starttls(rev2) ||
                 has_compress_deflate(rev2));
    EXPECT_FALSE(has_special_use_list(CapabilitySet::from_names({"LIST-EXTENDED"})));
    EXPECT_TRUE(has_special_use_list(CapabilitySet::from_names({"SPECIAL-USE", "IMAP4rev2"})));
    auto caps =
        CapabilitySet::from_names({"IDLE", "QRESYNC", "AUTH=PLAIN", "LOGINDISABLED", "X-GM-EXT-1"});
    EXPECT_TRUE(has_capability(caps, "idle"));
    EXPECT_FALSE(has_capability(caps, "IDLE "));
    EXPECT_TRUE(has_condstore(caps));
    EXPECT_TRUE(has_auth(caps, "plain"));
    EXPECT_FALSE(has_auth(caps, "LOGIN"));
    EXPECT_TRUE(login_disabled(caps) && has_gmail_ext(caps));
    const std::string_view ignored[] = {"idle"};
    EXPECT_FALSE(has_idle(effective_capabilities(caps, ignored)));
}

TEST(Providers, Detection) {
    auto gm = CapabilitySet::from_names({"X-GM-EXT-1"});
    EXPECT_EQ(detect_provider("IMAP.GMAIL.COM.", nullptr), ProviderKind::Gmail);
    EXPECT_EQ(detect_provider("eu.outlook.office365.com", nullptr), ProviderKind::Microsoft);
    EXPECT_EQ(detect_provider("xoutlook.office365.com", nullptr), ProviderKind::Other);
    EXPECT_EQ(detect_provider("imap.example.test", &gm), ProviderKind::Gmail);
    EXPECT_EQ(detect_provider("imap.example.test", nullptr), ProviderKind::Other);
    EXPECT_EQ(detect_provider("...", nullptr), ProviderKind::Other);

    EXPECT_EQ(trusted_result_servers("Mail.Example.ORG..", "example.org", nullptr),
              (std::vector<std::string>{"mail.example.org", "example.org", "*.example.org"}));
    EXPECT_EQ(
        trusted_result_servers("imap.gmail.com", "gmail.com", nullptr),
        (std::vector<std::string>{"mx.google.com", "imap.gmail.com", "gmail.com", "*.gmail.com"}));
    EXPECT_EQ(trusted_result_servers("imap.example.test", std::nullopt, nullptr),
              (std::vector<std::string>{"imap.example.test"}));
    auto fm = provider_result_servers("imap.fastmail.com", nullptr);
    EXPECT_EQ(fm, (std::vector<std::string>{"*.messagingengine.com"}));
    auto domains = provider_mail_domains();
    EXPECT_EQ(domains.size(), 11u);
    EXPECT_EQ(domains[0], "gmail.com");
    EXPECT_EQ(domains.back(), "mac.com");
}

TEST(Roles, OfListedMailboxes) {
    using mailbox::SpecialUse;
    auto entry = [](std::vector<std::string> attrs, std::optional<char> delim, std::string name) {
        return wire::ListEntry{std::move(attrs), delim, name, name};
    };
    const auto& other = profile(ProviderKind::Other);
    const auto& gmail = profile(ProviderKind::Gmail);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({"\\HasNoChildren", "\\Sent"}, '/', "x")),
              SpecialUse::Sent);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({"\\SENT"}, '/', "x")), SpecialUse::Sent);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({"\\"}, '/', "x")), std::nullopt);
    EXPECT_EQ(mailbox::role_of_entry(gmail, entry({}, '/', "[Gmail]/Sent Mail")), SpecialUse::Sent);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({}, '/', "[Gmail]/Sent Mail")), std::nullopt);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({}, '.', "INBOX.Sent")), SpecialUse::Sent);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({}, '.', "INBOX.Archive.2024")), std::nullopt);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({}, '/', "Work/Sent")), std::nullopt);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({}, std::nullopt, "Sent")), SpecialUse::Sent);
    EXPECT_EQ(mailbox::role_of_entry(other, entry({}, '/', "GELÖSCHTE ELEMENTE")),
              SpecialUse::Trash);
    EXPECT_EQ(
        mailbox::role_of_entry(profile(ProviderKind::ICloud), entry({}, '/', "sent messages")),
        SpecialUse::Sent);
    EXPECT_FALSE(is_selectable(entry({"\\NOSELECT"}, '/', "x")));
    EXPECT_FALSE(is_selectable(entry({"\\NonExistent"}, '/', "x")));
    EXPECT_TRUE(is_selectable(entry({"\\HasChildren"}, '/', "x")));
}

TEST(Features, FromCapabilities) {
    const auto& other = profile(ProviderKind::Other);
    auto f = build_features(other, CapabilitySet::from_names({"QRESYNC"}));
    EXPECT_EQ(f.change_tracking, ChangeTracking::Condstore);
    EXPECT_TRUE(f.enable.empty());
    f = build_features(
        other, CapabilitySet::from_names({"QRESYNC", "ENABLE", "IDLE", "COMPRESS=DEFLATE"}));
    EXPECT_EQ(f.change_tracking, ChangeTracking::Qresync);
    EXPECT_EQ(f.enable, (std::vector<std::string>{"QRESYNC"}));
    EXPECT_FALSE(f.without_qresync);
    EXPECT_EQ(f.idle_refresh, std::chrono::seconds(540));
    EXPECT_TRUE(f.compress);
    f = build_features(other, CapabilitySet::from_names({"IMAP4rev2"}));
    EXPECT_EQ(f.move_strategy, MoveStrategy::Move);
    EXPECT_FALSE(f.list_special_use);
    EXPECT_EQ(f.change_tracking, ChangeTracking::Poll);
    EXPECT_EQ(f.poll, (PollSettings{std::chrono::seconds(3600), {2000, 5000}}));
    EXPECT_EQ(build_features(other, CapabilitySet::from_names({"UIDPLUS"})).move_strategy,
              MoveStrategy::CopyUidExpunge);
    EXPECT_EQ(build_features(other, {}).move_strategy, MoveStrategy::CopyExpunge);
    f = build_features(profile(ProviderKind::Gmail),
                       CapabilitySet::from_names({"X-GM-EXT-1", "MOVE"}));
    EXPECT_EQ(f.move_strategy, MoveStrategy::GmailLabels);
    EXPECT_TRUE(f.gmail_labels && f.gmail_ext);
    EXPECT_FALSE(f.profile_flag_off);
    EXPECT_EQ(f.limit, 500u);
}

TEST(Features, TransientRefusalsAndLogins) {
    const auto& ms = profile(ProviderKind::Microsoft);
    const auto& other = profile(ProviderKind::Other);
    auto unavailable = Error::no("SELECT", wire::ResponseCode::other("UNAVAILABLE"), "try later");
    auto text_only = Error::no("SELECT", std::nullopt, "Server Unavailable. 15");
    EXPECT_TRUE(is_transient_refusal(other, unavailable));
    EXPECT_TRUE(is_transient_refusal(ms, text_only));
    EXPECT_FALSE(is_transient_refusal(other, text_only));
    EXPECT_FALSE(is_transient_refusal(
        other, Error::bad("SELECT", wire::ResponseCode::other("UNAVAILABLE"), "x")));

    const auto& icloud = profile(ProviderKind::ICloud);
    EXPECT_EQ(login_candidates(icloud, "jane@ICLOUD.com"),
              (std::vector<std::string>{"jane", "jane@ICLOUD.com"}));
    EXPECT_EQ(login_candidates(other, "jane@icloud.com"),
              (std::vector<std::string>{"jane@icloud.com"}));
}

TEST(FlagsAndWalk, Helpers) {
    using namespace wire;
    std::vector<std::string> names{"\\SEEN", "$junk", "NonJunk", "Important", "\\Recent", "\\*"};
    FlagSet set = parse_flags(names);
    EXPECT_EQ(set.bits, 1 + 64 + 128);
    EXPECT_EQ(set.keywords, (std::vector<std::string>{"Important"}));
    EXPECT_EQ(flag_names(255).size(), 8u);
    EXPECT_EQ(flag_names(255)[5], "$Forwarded");
    EXPECT_TRUE(flag_names(0).empty());

    auto r = read(
        "* 1 FETCH (UID 3 FLAGS (\\Seen) BODY[] {1}\r\nx BODY[HEADER] NIL BODY[HEADER] {2}\r\nA: "
        "BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)((\"text\" \"plain\" NIL NIL "
        "NIL \"7bit\" 1 1)"
        "(\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1) \"alternative\") \"mixed\"))");
    const auto& rec = *std::get<Fetch>(std::get<Untagged>(r)).record;
    EXPECT_EQ(first_body_section(rec), std::nullopt);  // the first Header section is NIL
    EXPECT_EQ(fetch_flags(rec)->bits, 1);
    std::vector<std::string> paths;
    walk_body_structure(*rec.body_structure,
                        [&](std::span<const std::uint32_t> path, const BodyStructure&) {
                            std::string p;
                            for (auto n : path) p += (p.empty() ? "" : ".") + std::to_string(n);
                            paths.push_back(p);
                        });
    EXPECT_EQ(paths, (std::vector<std::string>{"1", "2.1", "2.2"}));
    EXPECT_EQ(address_text(Address{std::nullopt, std::nullopt, "a", "b.test"}), "a@b.test");
    EXPECT_EQ(address_text(Address{std::nullopt, std::nullopt, "group", std::nullopt}),
              std::nullopt);
}

}  // namespace
}  // namespace fm::imap::session

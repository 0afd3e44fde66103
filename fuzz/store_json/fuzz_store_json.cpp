// Feeds arbitrary text to every stored-record reader and to the weight
// decoder. Whatever a reader accepts must encode and read back to the same
// record, so the written form is the one the reader takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/draft_json.h"
#include "store/model_codec.h"
#include "store/op_payload.h"
#include "store/rule_json.h"
#include "store/undo_record.h"

namespace {

using namespace fm::store;

template <typename T, typename Decode, typename Encode>
void round_trip(std::string_view text, Decode decode, Encode encode) {
    auto first = decode(text);
    if (!first) return;
    const std::string written = encode(*first);
    auto second = decode(written);
    if (!second) std::abort();
    if (encode(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<WireOp>(text, actions::decode_op_payload, actions::encode_op_payload);
    round_trip<UndoRecord>(text, decode_undo_record, encode_undo_record);
    round_trip<std::vector<RuleCondition>>(
        text, rules::decode_conditions,
        [](const std::vector<RuleCondition>& v) { return rules::encode_conditions(v); });
    round_trip<std::vector<RuleAction>>(
        text, rules::decode_actions,
        [](const std::vector<RuleAction>& v) { return rules::encode_actions(v); });
    round_trip<DraftRestore>(text, drafts::decode_restore_point,
                             compose_model::encode_restore_point);
    round_trip<Quote>(text, decode_quote, serialize_quote);
    const auto recipients = drafts::decode_recipients(text);
    if (drafts::decode_recipients(drafts::encode_recipients(recipients)) != recipients) std::abort();
    const auto labels = drafts::decode_template_labels(text);
    if (!labels.empty() && drafts::decode_template_labels(*drafts::encode_template_labels(labels)) != labels)
        std::abort();
    const auto& l = model_codec::kInvoiceLimits;
    if (auto blocks = model_codec::decode_weights(text, l.block_limit, l.byte_budget)) {
        for (const auto& b : *blocks) {
            if (b.block >= l.block_limit || b.data.size() != model_codec::kBlockBytes) std::abort();
        }
    }
    return 0;
}
